#pragma once
// The six semirings as one list, made from KELVO_FOR_EACH_SEMIRING: the variants that hold one
// object per semiring, the dispatch from a tag to a type and the lookup of a name are all made
// from it, so adding a semiring means adding it to the macro alone.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "kelvo/circuit/semiring.hpp"

namespace kelvo {

template <class... S>
struct SemiringList {
    static constexpr std::size_t size = sizeof...(S);
};

namespace detail {
template <class List, class... Rest>
struct ListWithoutSentinel;
template <class... Done>
struct ListWithoutSentinel<SemiringList<Done...>, void> {
    using type = SemiringList<Done...>;
};
template <class... Done, class Next, class... Rest>
struct ListWithoutSentinel<SemiringList<Done...>, Next, Rest...> {
    using type = typename ListWithoutSentinel<SemiringList<Done..., Next>, Rest...>::type;
};

template <template <class> class W, class List>
struct VariantOver;
template <template <class> class W, class... S>
struct VariantOver<W, SemiringList<S...>> {
    using type = std::variant<W<S>...>;
};

template <class... S>
constexpr bool tags_in_order(SemiringList<S...>) {
    int expected = 0;
    return ((S::tag == expected++) && ...);
}

inline std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

// `name` with an underscore before every capital letter but the first, in lower case:
// "LogProb" -> "log_prob".
inline std::string snake_case(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char ch = name[i];
        const bool capital = ch >= 'A' && ch <= 'Z';
        if (capital && i > 0) out += '_';
        out += capital ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    return out;
}
}  // namespace detail

#define KELVO_SEMIRING_LIST_ENTRY(S) S,
using AllSemirings =
    detail::ListWithoutSentinel<SemiringList<>,
                                KELVO_FOR_EACH_SEMIRING(KELVO_SEMIRING_LIST_ENTRY) void>::type;
#undef KELVO_SEMIRING_LIST_ENTRY

static_assert(detail::tags_in_order(AllSemirings{}), "semiring tags follow the list's order");

// std::variant<W<S>...> over every semiring S, in tag order: alternative i is tag i.
template <template <class> class W>
using SemiringVariant = typename detail::VariantOver<W, AllSemirings>::type;

// Calls f.template operator()<S>() for the semiring S whose tag is `tag` and returns what it
// returns (not void). A tag of no semiring is an internal failure.
template <class F>
auto with_semiring_tag(int tag, F&& f) {
    using R = decltype(f.template operator()<LogProb>());
    std::optional<R> result;
    [&]<class... S>(SemiringList<S...>) {
        ((S::tag == tag && (result.emplace(f.template operator()<S>()), true)) || ...);
    }(AllSemirings{});
    check(result.has_value(), "a semiring tag names a semiring");
    return std::move(*result);
}

// The tag of the semiring called `name`: its name or its name in snake case ("log_prob"), in
// any ASCII case. nullopt for no semiring.
inline std::optional<int> semiring_tag_of(std::string_view name) {
    const std::string lower = detail::lower_ascii(name);
    std::optional<int> tag;
    [&]<class... S>(SemiringList<S...>) {
        ((lower == detail::lower_ascii(S::name) || lower == detail::snake_case(S::name)
              ? (void)(tag = S::tag)
              : void()),
         ...);
    }(AllSemirings{});
    return tag;
}

// "LogProb, MaxProduct, ...": every semiring's name, in tag order.
inline std::string semiring_names() {
    std::string out;
    [&]<class... S>(SemiringList<S...>) {
        ((out += (out.empty() ? "" : ", ") + std::string(S::name)), ...);
    }(AllSemirings{});
    return out;
}

}  // namespace kelvo
