#pragma once
// Turns the compiler's pretty function signature into the qualified name that log
// records carry: "void KIVOManager::Hello()" -> "KIVOManager::Hello", and a lambda
// "KIVOManager::Init()::<lambda()>" -> "KIVOManager::Init::<lambda_1>::operator ()".
// GCC's __FUNCTION__ is unqualified, so the name is derived once per call site.
#include <string>
#include <string_view>

namespace logging {

inline std::string QualifiedFunctionName(std::string_view pretty) {
    // Template argument lists are appended as " [with T = ...]".
    if (auto with = pretty.find(" [with "); with != std::string_view::npos) pretty = pretty.substr(0, with);

    std::string out;
    std::size_t i = 0;
    constexpr std::string_view anonymous = "{anonymous}::";
    int angle = 0;
    bool lambda = false;
    while (i < pretty.size()) {
        char c = pretty[i];
        if (pretty.compare(i, anonymous.size(), anonymous) == 0) {
            i += anonymous.size();
            continue;
        }
        if (pretty.compare(i, 8, "<lambda(") == 0) {
            // Skip the lambda's parameter list: "<lambda(int)>" -> "<lambda_1>".
            std::size_t j = i + 8;
            int depth = 1;
            while (j < pretty.size() && depth > 0) {
                if (pretty[j] == '(') ++depth;
                if (pretty[j] == ')') --depth;
                ++j;
            }
            if (j < pretty.size() && pretty[j] == '>') ++j;
            out += "<lambda_1>";
            lambda = true;
            i = j;
            continue;
        }
        if (pretty.compare(i, 10, "operator()") == 0 && angle == 0) {
            out += "operator ()";
            i += 10;
            continue;
        }
        if (c == '<') ++angle;
        if (c == '>' && angle > 0) --angle;
        if (c == '(' && angle == 0) {
            // Parameter list: drop it and everything up to its matching ')'.
            std::size_t j = i + 1;
            int depth = 1;
            while (j < pretty.size() && depth > 0) {
                if (pretty[j] == '(') ++depth;
                if (pretty[j] == ')') --depth;
                ++j;
            }
            // Trailing qualifiers (const, noexcept, &) end the signature.
            i = j;
            while (i < pretty.size() && pretty[i] != ':') ++i;
            continue;
        }
        if (c == ' ' && angle == 0) {
            // A space at the outer level separates the return type from the name.
            out.clear();
            ++i;
            continue;
        }
        out += c;
        ++i;
    }
    if (lambda && out.find("operator ()") == std::string::npos) out += "::operator ()";
    return out;
}

}  // namespace logging

// A per-call-site cache: the lambda type is distinct for every expansion, so its
// static belongs to that call site (and template instantiation).
#define LOG_FUNCTION_NAME                                                         \
    ([](const char* pretty) -> const char* {                                      \
        static const std::string name = ::logging::QualifiedFunctionName(pretty); \
        return name.c_str();                                                      \
    }(__PRETTY_FUNCTION__))
