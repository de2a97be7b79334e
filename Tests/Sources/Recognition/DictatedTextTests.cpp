// Dictated text reaches the log only on a terminal; elsewhere only its length does.

#include <gtest/gtest.h>

#include "Platform/Desktop/Logging/ConsoleLog.h"
#include "Sources/Recognition/DictatedText.h"

namespace {

using murmel::DictatedText;
using platform::ConsoleLog;

TEST(DictatedTextTest, ShowsTheTextOnlyOnATerminal) {
  const QString text = QString::fromUtf8("caf\x65\xCC\x81 ok");  // "é" as two code points
  ConsoleLog::forceOutputIsTerminal(true);
  EXPECT_EQ(DictatedText::forLog(text), "caf\x65\xCC\x81 ok");
  ConsoleLog::forceOutputIsTerminal(false);
  EXPECT_EQ(DictatedText::forLog(text), "(7 characters)");
  EXPECT_EQ(DictatedText::forLog("a"), "(1 character)");
  EXPECT_EQ(DictatedText::forLog(""), "(0 characters)");
  ConsoleLog::forceOutputIsTerminal(std::nullopt);
}

}  // namespace
