/*
 * Checks how log records get their function name: first LOG_FUNCTION_NAME at several kinds of call
 * site, then QualifiedFunctionName on signature texts. The name keeps namespaces and classes but
 * loses return type, parameters, trailing qualifiers and the anonymous namespace.
 */
#include "common/function_name.h"

#include <gtest/gtest.h>

#include <string>

namespace sample {
struct Widget {
    static std::string Static() { return LOG_FUNCTION_NAME; }
    std::string Member() const { return LOG_FUNCTION_NAME; }
    std::string Lambda() {
        // Called on the spot, so the macro expands in the lambda's own call operator and not in
        // Lambda().
        return [] { return std::string(LOG_FUNCTION_NAME); }();
    }
    // A template's signature can also carry its arguments, such as T = int, which must not reach
    // the name.
    template <typename T>
    std::string Template(T) {
        return LOG_FUNCTION_NAME;
    }
};
}  // namespace sample

namespace {
std::string Anonymous() { return LOG_FUNCTION_NAME; }
}  // namespace

TEST(FunctionName, CallSitesNameTheirQualifiedFunction) {
    sample::Widget w;
    EXPECT_EQ(sample::Widget::Static(), "sample::Widget::Static");
    EXPECT_EQ(w.Member(), "sample::Widget::Member");
    EXPECT_EQ(w.Lambda(), "sample::Widget::Lambda::<lambda_1>::operator ()");
    EXPECT_EQ(w.Template(3), "sample::Widget::Template");
    EXPECT_EQ(Anonymous(), "Anonymous");
}

TEST(FunctionName, SignaturesFromTheCompiler) {
    // Signature text and expected name. The constructor has no return type to strip, while the
    // vector return type contains a space and "::" that must not be taken for the name.
    const struct {
        const char* pretty;
        const char* name;
    } cases[] = {
        {"void KIVOManager::Hello()", "KIVOManager::Hello"},
        {"void ConfigManager::CheckForUpdates(const std::filesystem::__cxx11::path&)",
         "ConfigManager::CheckForUpdates"},
        {"void logging::Setup()", "logging::Setup"},
        {"tavlo::Viewer::Viewer(int)", "tavlo::Viewer::Viewer"},
        {"std::vector<std::reference_wrapper<MagnificationWindow> > WindowManager::Get(LONG, LONG) const",
         "WindowManager::Get"},
        {"WindowManager::initMagnification()::<lambda()>", "WindowManager::initMagnification::<lambda_1>::operator ()"},
        {"BOOL {anonymous}::MonitorEnumProc(HMONITOR, HDC, LPRECT, LPARAM)", "MonitorEnumProc"},
        {"void detail::overlay::D2DRenderer::EndDraw()", "detail::overlay::D2DRenderer::EndDraw"},
    };
    for (const auto& c : cases) EXPECT_EQ(logging::QualifiedFunctionName(c.pretty), c.name) << c.pretty;
}
