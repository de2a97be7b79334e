// The About page: the version of the build, "Unknown" without one, and its picture.

#include <gtest/gtest.h>

#include <QImage>

#include "Sources/App/ApplicationInfo.h"
#include "Sources/Windows/About/AboutView.h"
#include "Sources/Windows/About/ApplicationIcon.h"
#include "Sources/Windows/UI/TextLabel.h"
#include "Tests/Support/App/TestApplication.h"
#include "Tests/Support/App/WidgetScreenshot.h"

namespace {

using murmel::AboutView;

class AboutViewTest : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::TestApplication::offscreen(); }
};

TEST_F(AboutViewTest, ShowsTheVersionOfTheBuildOrUnknown) {
  EXPECT_EQ(AboutView::versionText("1.4.2"), "Version 1.4.2");
  EXPECT_EQ(AboutView::versionText(""), "Version Unknown");

  AboutView page;
  ASSERT_FALSE(murmel::ApplicationInfo::version().isEmpty());
  EXPECT_EQ(page.versionLabel().text(), "Version " + murmel::ApplicationInfo::version());
  EXPECT_EQ(page.size(), QSize(500, 400));
}

TEST_F(AboutViewTest, CreditsTheModelMakerAndTheWeightsLicence) {
  AboutView page;
  EXPECT_EQ(page.creditLabel().text(),
            "Speech models: Parakeet TDT 0.6B v2 and v3 by NVIDIA\n"
            "Model weights licensed under CC-BY-4.0");
  EXPECT_TRUE(page.creditLabel().isVisibleTo(&page));
}

TEST_F(AboutViewTest, IconIsDrawnWithoutAWindowIconOfTheApplication) {
  QImage icon = murmel::ApplicationIcon::pixmap(64).toImage();
  ASSERT_EQ(icon.size(), QSize(64, 64));
  EXPECT_GT(qAlpha(icon.pixel(32, 32)), 200) << "the bundled icon fills its middle";
  EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << "with rounded corners";
}

TEST_F(AboutViewTest, Screenshot) {
  AboutView page(QStringLiteral("0.1.0"));
  EXPECT_FALSE(testsupport::saveScreenshot(page, "about/about").isEmpty());
}

}  // namespace

// For the whole program: the offscreen application lives until the process ends, and what
// fontconfig allocated for the fonts Qt looked up is still held then. It is not ours to free.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
