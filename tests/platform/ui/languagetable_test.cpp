// The language table: every language of the locale service by its Windows
// abbreviation (the language file's name), its name in itself, and the
// locale names of the environment that choose it.
#include "platform/ui/languagesupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

TEST(LanguageTable, AbbreviationsNamesAndLocales)
{
    struct Case {
        WORD id;
        const char* abbr;
        const char* native;
        const char* locale; // a locale name that chooses it
    };
    const Case cases[] = {
        {0x0407, "DEU", "Deutsch", "de_DE.UTF-8"},
        {0x0405, "CSY", "\u010ce\u0161tina", "cs_CZ.UTF-8"},
        {0x040E, "HUN", "Magyar", "hu_HU"},
        {0x0408, "ELL", "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac", "el_GR.UTF-8"},
        {0x0412, "KOR", "\ud55c\uad6d\uc5b4", "ko_KR.eucKR"},
        {0x041F, "TRK", "T\u00fcrk\u00e7e", "tr_TR.UTF-8"},
        {0x0404, "CHT", "\u4e2d\u6587(\u7e41\u9ad4)", "zh_TW.UTF-8"},
        {0x0804, "CHS", "\u4e2d\u6587(\u7b80\u4f53)", "zh_CN.UTF-8"},
        {0x041B, "SKY", "Sloven\u010dina", "sk_SK.UTF-8"},
        {0x0418, "ROM", "Rom\u00e2n\u0103", "ro_RO.UTF-8"},
        {0x0422, "UKR", "\u0423\u043a\u0440\u0430\u0457\u043d\u0441\u044c\u043a\u0430", "uk_UA.UTF-8"},
        {0x040D, "HEB", "\u05e2\u05d1\u05e8\u05d9\u05ea", "he_IL.UTF-8"},
        {0x041E, "THA", "\u0e44\u0e17\u0e22", "th_TH.UTF-8"},
        {0x042A, "VIT", "Ti\u1ebfng Vi\u1ec7t", "vi_VN"},
        {0x0421, "IND", "Bahasa Indonesia", "id_ID.UTF-8"},
        {0x0C0A, "ESN", "Espa\u00f1ol", "es"},
        {0x080A, "ESM", "Espa\u00f1ol (M\u00e9xico)", "es_MX.UTF-8"},
        // A second script is the locale's modifier.
        {0x081A, "SRL", "Srpski (Latinica)", "sr_RS.UTF-8@latin"},
        {0x0C1A, "SRB", "\u0421\u0440\u043f\u0441\u043a\u0438 (\u040b\u0438\u0440\u0438\u043b\u0438\u0446\u0430)", "sr_RS.UTF-8"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetLanguageAbbreviation(c.id), c.abbr) << std::hex << c.id;
        EXPECT_EQ(GetLanguageFromAbbreviation(c.abbr), c.id) << c.abbr;
        EXPECT_EQ(GetNativeLanguageName(c.id), c.native) << c.abbr;
        EXPECT_EQ(LangIdFromLocaleName(c.locale), c.id) << c.locale;
    }
    // A neutral LANGID reads as its default sub-language; a file name is
    // matched in any case.
    EXPECT_EQ(GetLanguageAbbreviation(0x0005), "CSY");
    EXPECT_EQ(GetLanguageFromAbbreviation("kor"), 0x0412);
    // A country the table does not name: the language's main entry.
    EXPECT_EQ(LangIdFromLocaleName("de_BE.UTF-8"), 0x0407);
    EXPECT_EQ(LangIdFromLocaleName("hu"), 0x040E);
    for (const char* none : {"C", "POSIX", "C.UTF-8", "", "xx_YY"})
        EXPECT_EQ(LangIdFromLocaleName(none), 0) << none;
    EXPECT_EQ(GetLanguageAbbreviation(0x0001 | 0x7C00), "");
    EXPECT_EQ(GetNativeLanguageName(0x7C01), "31745 - ???");
}

// Every Windows LANGID of a language with an abbreviation is known: across
// the whole range, each one the table names has a three-letter abbreviation
// of capitals, a name, and its abbreviation leads back to it (Uzbek's two
// scripts share theirs, as in the locale service).
TEST(LanguageTable, EveryEntryRoundTrips)
{
    int known = 0;
    std::set<std::string> abbrs;
    for (unsigned id = 1; id <= 0xFFFF; ++id) {
        if ((id >> 10) == 0)
            continue; // neutral: read as the default sub-language
        const std::string abbr = GetLanguageAbbreviation(static_cast<WORD>(id));
        if (abbr.empty())
            continue;
        ++known;
        ASSERT_EQ(abbr.size(), 3u) << std::hex << id;
        for (char ch : abbr)
            EXPECT_TRUE(ch >= 'A' && ch <= 'Z') << abbr;
        EXPECT_EQ(GetNativeLanguageName(static_cast<WORD>(id)).find("???"), std::string::npos) << abbr;
        if (abbr != "UZB") {
            EXPECT_TRUE(abbrs.insert(abbr).second) << abbr << " twice";
            EXPECT_EQ(GetLanguageFromAbbreviation(abbr), id) << abbr;
        }
    }
    EXPECT_GE(known, 150);
}

// Locale names of the environment and the language each chooses: the
// country and script entries, a country the table does not name, the names
// the C library uses for a language the locale service names otherwise, and
// languages the locale service has no LANGID for.
TEST(LanguageTable, LocaleNamesChooseTheirLanguage)
{
    struct Case {
        const char* locale;
        WORD id;
    };
    const Case cases[] = {
        {"nb_NO.UTF-8", 0x0414},
        {"no_NO.UTF-8", 0x0414}, // Norwegian alone is bokmål
        {"no", 0x0414},
        {"nn_NO.UTF-8", 0x0814},
        {"syr", 0x045A},
        {"syr_SY.UTF-8", 0x045A},
        {"cmn_TW.UTF-8", 0x0404}, // Mandarin: the Chinese of Taiwan
        {"zh_HK.UTF-8", 0x0C04},
        {"ber_DZ.UTF-8", 0x085F}, // Berber: Tamazight
        {"ber_MA.UTF-8", 0x085F},
        {"my_MM.UTF-8", 0x0455},
        {"ti_ER.UTF-8", 0x0873},
        {"ti_ET.UTF-8", 0x0473},
        {"so_DJ.UTF-8", 0x0477},
        {"ckb_IQ.UTF-8", 0x0492}, // Central Kurdish
        {"ku_TR.UTF-8", 0x061D},  // Northern Kurdish: another language
        {"sd_IN@devanagari", 0x0859},
        {"ast_ES.UTF-8", 0x0605},
        {"eo.UTF-8", 0x0612},
        {"eo", 0x0612},
        {"tl_PH.UTF-8", 0x0640},
        {"fil_PH.UTF-8", 0x0464},
        {"yue_HK.UTF-8", 0x0647},
        {"aa_ER.UTF-8@saaho", 0x0600},
        {"nan_TW@latin", 0x062C},
        {"sr_ME.UTF-8", 0x0C1A},
        {"be_BY.UTF-8@latin", 0x0423},
        {"de_DE.ISO-8859-15@euro", 0x0407},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LangIdFromLocaleName(c.locale), c.id) << c.locale;
    // A language of ours has an abbreviation, a name, and reads as a neutral
    // LANGID like any other.
    EXPECT_EQ(GetLanguageAbbreviation(0x0605), "AST");
    EXPECT_EQ(GetLanguageFromAbbreviation("ast"), 0x0605);
    EXPECT_EQ(GetNativeLanguageName(0x0605), "Asturianu");
    EXPECT_EQ(GetLanguageAbbreviation(0x0205), "AST");
    EXPECT_EQ(GetLanguageLocaleName(0x0605), "ast_ES");
    EXPECT_EQ(GetLanguageLocaleName(0x7C01), "");
}

// Every locale of the C library's list of supported locales chooses its
// own language (that of its language code), which has a name and an
// abbreviation; the C locale names none.
TEST(LanguageTable, EverySupportedLocaleHasItsLanguage)
{
    std::ifstream list("/usr/share/i18n/SUPPORTED");
    ASSERT_TRUE(list) << "/usr/share/i18n/SUPPORTED is missing (Debian package locales)";
    const std::map<std::string, std::string> sameLanguage = {{"no", "nb"}, {"cmn", "zh"}, {"ber", "tzm"}};
    auto code = [](const std::string& name) { return name.substr(0, name.find_first_of("_@.")); };
    int locales = 0;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        std::string name;
        if (!(fields >> name) || name[0] == '#')
            continue;
        ++locales;
        const WORD id = LangIdFromLocaleName(name);
        if (code(name) == "C") {
            EXPECT_EQ(id, 0) << name;
            continue;
        }
        ASSERT_NE(id, 0) << name;
        auto alias = sameLanguage.find(code(name));
        EXPECT_EQ(code(GetLanguageLocaleName(id)), alias != sameLanguage.end() ? alias->second : code(name)) << name;
        EXPECT_EQ(GetLanguageAbbreviation(id).size(), 3u) << name;
        EXPECT_EQ(GetNativeLanguageName(id).find("???"), std::string::npos) << name;
    }
    EXPECT_GT(locales, 400);
}
