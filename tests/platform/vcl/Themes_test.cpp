/*
 * Checks that TStyleManager switches the whole application's stylesheet and finds style names
 * regardless of case. It also checks that setting the already active style again changes nothing.
 * For unknown names, TrySetStyle fails quietly or reports through the exception handler, while
 * SetStyle throws. Every test starts and ends on the system style.
 */
#include "platform/vcl/Themes.h"

#include "TestSupport.h"

#include <QApplication>

#include <gtest/gtest.h>

namespace lark::vcl {
namespace {

class StyleManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The sheet contains "#0a0", which the tests look for to see that this style was applied.
        TStyleManager::RegisterStyle("Test Green", "QWidget { background: #0a0; } /* Test Green */");
        // Resetting here and in TearDown means each test starts on the system style whatever ran
        // before it.
        TStyleManager::SetStyle(TStyleManager::kSystemStyle);
    }
    void TearDown() override { TStyleManager::SetStyle(TStyleManager::kSystemStyle); }
};

TEST_F(StyleManagerTest, SwitchesTheWholeApplicationAndBack)
{
    EXPECT_TRUE(TStyleManager::TrySetStyle("test green"));
    EXPECT_EQ(TStyleManager::ActiveStyleName(), "Test Green");
    EXPECT_TRUE(qApp->styleSheet().contains("#0a0"));
    EXPECT_TRUE(TStyleManager::TrySetStyle("Windows"));
    // The system style applies no stylesheet, so switching back empties it.
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(StyleManagerTest, SettingTheActiveStyleAgainChangesNothing)
{
    ASSERT_TRUE(TStyleManager::TrySetStyle("Test Green"));
    qApp->setStyleSheet(qApp->styleSheet() + " "); // a marker: a real switch would replace it
    const QString marked = qApp->styleSheet();
    EXPECT_TRUE(TStyleManager::TrySetStyle("Test Green"));
    EXPECT_EQ(qApp->styleSheet(), marked);
}

TEST_F(StyleManagerTest, UnknownStyleIsReportedOnlyWhenAsked)
{
    test::CapturedErrors errors;
    // The second argument decides whether a failure is passed to the application's exception
    // handler.
    EXPECT_FALSE(TStyleManager::TrySetStyle("Nope", false));
    EXPECT_TRUE(errors.Messages().empty());
    EXPECT_FALSE(TStyleManager::TrySetStyle("Nope", true));
    EXPECT_EQ(errors.Messages(), std::vector<std::string>{"Style 'Nope' not found"});
    EXPECT_THROW(TStyleManager::SetStyle("Nope"), EStyleNotFound);
    // The failed attempts leave the style set in SetUp, whose name is "Windows".
    EXPECT_EQ(TStyleManager::ActiveStyleName(), "Windows");
    EXPECT_FALSE(TStyleManager::IsValidStyle("Nope"));
    EXPECT_TRUE(TStyleManager::IsValidStyle("WINDOWS"));
}

} // namespace
} // namespace lark::vcl
