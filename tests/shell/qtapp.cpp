// One QApplication for the whole test program.
#include <gtest/gtest.h>

#include <QApplication>

#include <memory>

namespace {

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Makes a QApplication only when none exists yet, since a process may hold just one.
        if (!QApplication::instance()) {
            // Static, because QApplication keeps referring to argc and argv for its whole life.
            static int argc = 1;
            static char name[] = "shell_tests";
            static char* argv[] = {name, nullptr};
            m_app = std::make_unique<QApplication>(argc, argv);
        }
    }
    // Does nothing when the application was made elsewhere, as m_app is then empty.
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);

} // namespace
