// One QApplication for the whole test program, made before the first test and
// destroyed after the last. Linked as an object library: nothing refers to it
// by name, its registration alone puts it in the program.
#include <gtest/gtest.h>

#include <QApplication>

#include <cerrno>
#include <memory>

namespace {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        if (!QApplication::instance()) {
            // QApplication keeps argc and argv for its whole life.
            static int argc = 1;
            static char* argv[] = {program_invocation_short_name, nullptr};
            m_app = std::make_unique<QApplication>(argc, argv);
        }
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

}  // namespace
