// How the rows of a table of cases are named. A row's `name` is a valid
// test-name suffix; a row's `what` is free text, shown only where gtest
// prints the parameter.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

// Names the instances of a parameterised test after their cases' `name`.
struct CaseName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &param) const
    {
        return param.param.name;
    }
};

// Names the instances after how their cases print (PrintTo), every run of
// characters other than letters and digits made one '_': "8 nodes, node 0"
// becomes "8_nodes_node_0".
struct PrintedName {
    template <typename Case>
    std::string operator()(const testing::TestParamInfo<Case> &param) const
    {
        std::string name;
        for (const char c : testing::PrintToString(param.param)) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                name += c;
            } else if (!name.empty() && name.back() != '_') {
                name += '_';
            }
        }
        if (!name.empty() && name.back() == '_') {
            name.pop_back();
        }
        return name;
    }
};

// Prints a case as its `name` or `what`. gtest looks PrintTo up in the
// namespace of the case's type only: a file whose cases are in an unnamed
// namespace brings this one in there with `using ::PrintTo;`.
template <typename Case>
requires requires(const Case &c)
{
    c.name;
} || requires(const Case &c)
{
    c.what;
}
void PrintTo(const Case &c, std::ostream *os)
{
    if constexpr (requires { c.name; }) {
        *os << c.name;
    } else {
        *os << c.what;
    }
}
