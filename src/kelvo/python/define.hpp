#pragma once
// Defining bound functions from their typed parameters. The Arg<...> parameters of the
// callable give both pybind11's keyword list and the "name($self, a, b=1)\n--\n\n" text
// signature that CPython's inspect reads, so neither is written by hand.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kelvo/python/arg.hpp"
#include "kelvo/python/convert.hpp"
#include "kelvo/python/pybind_internals.hpp"

namespace kelvo::py_api {

namespace detail {

template <class F>
struct CallSignature : CallSignature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...) const> {
    using params = std::tuple<A...>;
};
template <class C, class R, class... A>
struct CallSignature<R (C::*)(A...)> {
    using params = std::tuple<A...>;
};

template <class R, class... A>
struct CallSignature<R (*)(A...)> {
    using params = std::tuple<A...>;
};

template <class F>
using params_of = typename CallSignature<std::decay_t<F>>::params;

// The keyword of one parameter: py::arg for a required one, py::arg_v with its default.
template <class P>
auto keyword_of() {
    if constexpr (P::has_default)
        return py::arg_v(P::name, py::eval(P::default_text), P::default_text);
    else
        return py::arg(P::name);
}

template <class P>
void append_parameter(std::string& out) {
    if constexpr (is_arg<std::decay_t<P>>) {
        using A = std::decay_t<P>;
        if (out.back() != '(') out += ", ";
        out += A::name;
        if constexpr (A::has_default) {
            out += '=';
            out += A::default_text;
        }
    }
}

// The keywords of the Arg parameters, in order; other parameters (the bound object) are
// skipped.
template <class... P>
auto keywords_of(std::tuple<P...>*) {
    return std::tuple_cat([] {
        if constexpr (is_arg<std::decay_t<P>>)
            return std::make_tuple(keyword_of<std::decay_t<P>>());
        else
            return std::tuple<>();
    }()...);
}

template <class... P>
std::string signature_of(const char* name, bool method, std::tuple<P...>*) {
    std::string out = std::string(name) + (method ? "($self" : "(");
    (append_parameter<P>(out), ...);
    return out + ")";
}

template <class F>
std::string text_signature(const char* name, bool method) {
    return signature_of(name, method, static_cast<params_of<F>*>(nullptr));
}

template <class F>
auto keywords() {
    return keywords_of(static_cast<params_of<F>*>(nullptr));
}

}  // namespace detail

// cls.name(...): an instance method whose first parameter is the bound object.
template <class Class, class F>
void def_method(Class& cls, const char* name, F&& f, const std::string& doc = "") {
    const std::string full = signature_doc(detail::text_signature<F>(name, true), doc);
    std::apply([&](auto&&... kw) { cls.def(name, std::forward<F>(f), kw..., full.c_str()); },
               detail::keywords<F>());
}

// cls.name(...) called on the class.
template <class Class, class F>
void def_static_method(Class& cls, const char* name, F&& f, const std::string& doc = "") {
    const std::string full = signature_doc(detail::text_signature<F>(name, false), doc);
    std::apply([&](auto&&... kw) { cls.def_static(name, std::forward<F>(f), kw..., full.c_str()); },
               detail::keywords<F>());
}

// Class(...): `make` returns the new object.
template <class Class, class F>
void def_constructor(Class& cls, F&& make, const std::string& doc = "") {
    const std::string full = signature_doc(detail::text_signature<F>("__init__", true), doc);
    std::apply([&](auto&&... kw) { cls.def(py::init(std::forward<F>(make)), kw..., full.c_str()); },
               detail::keywords<F>());
}

// module.name(...).
template <class F>
void def_function(py::module_& m, const char* name, F&& f, const std::string& doc = "") {
    const std::string full = signature_doc(detail::text_signature<F>(name, false), doc);
    std::apply([&](auto&&... kw) { m.def(name, std::forward<F>(f), kw..., full.c_str()); },
               detail::keywords<F>());
}

}  // namespace kelvo::py_api
