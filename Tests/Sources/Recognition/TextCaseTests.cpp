// Small letters for recognised text: Unicode's full mapping, the same under every locale.

#include <gtest/gtest.h>

#include <QLocale>

#include "Sources/Recognition/TextCase.h"

namespace {

using murmel::TextCase;

TEST(TextCaseTest, LowercasesWithFullMappingsAndNoLanguageRules) {
  struct Row {
    const char* name;
    const char* text;
    const char* expected;
  };
  const QLocale previous;
  QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));
  for (const Row& row : std::vector<Row>{
           {"empty", "", ""},
           {"ascii", "Hello World", "hello world"},
           // Without Turkish rules "I" is "i", and "İ" keeps its dot as a combining mark.
           {"dotted capital I", "\xC4\xB0stanbul IRMAK", "i\xCC\x87stanbul irmak"},
           {"final sigma", "\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x9F\xCE\xA3 \xCE\xA3",
            "\xCF\x83\xCE\xBF\xCF\x86\xCE\xBF\xCF\x82 \xCF\x83"},
           {"beyond the basic plane", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},
       }) {
    EXPECT_EQ(TextCase::lowercased(QString::fromUtf8(row.text)).toStdString(),
              std::string(row.expected))
        << row.name;
  }
  QLocale::setDefault(previous);
}

}  // namespace
