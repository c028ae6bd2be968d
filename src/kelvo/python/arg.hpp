#pragma once
// Typed arguments of bound functions. A parameter declared as Arg<"channel", std::string> is
// converted from Python by the converter of its type, and a bad value raises an error that
// names "channel". The same declaration gives the function's keyword list and its text
// signature (see define.hpp), so a name and its default are written once.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>

namespace kelvo::py_api {

namespace py = pybind11;

// A string usable as a template argument.
template <std::size_t N>
struct Name {
    char text[N]{};
    constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
    constexpr bool empty() const { return N <= 1; }
};

// The native value of a Python argument; raises TypeError, OverflowError or ValueError naming
// `arg`. One specialisation per type an argument can have.
template <class T>
T from_python(py::handle obj, const char* arg);

// An argument named `ArgName` of native type T. `Default` is the Python text of its default
// value ("None", "True", "1e-3"); empty for a required argument.
template <Name ArgName, class T, Name Default = "">
struct Arg {
    using value_type = T;
    static constexpr const char* name = ArgName.text;
    static constexpr bool has_default = !Default.empty();
    static constexpr const char* default_text = Default.text;

    T value{};

    T& operator*() { return value; }
    const T& operator*() const { return value; }
    T* operator->() { return &value; }
    const T* operator->() const { return &value; }
};

template <class P>
inline constexpr bool is_arg = false;
template <Name N, class T, Name D>
inline constexpr bool is_arg<Arg<N, T, D>> = true;

}  // namespace kelvo::py_api
