/*
 * Maps LANGIDs to language-file abbreviations, native names and POSIX locale names through one
 * static table, and uses it to choose and load the program's string table. CLanguageSupport keeps
 * the current LANGID and reads and writes it under a settings key. LoadLanguage tries, in order,
 * the stored id, the environment's locale variables, /etc/default/locale and the built-in default,
 * and loads the first <prefix><ABBR>.strings beside the executable that exists. That table becomes
 * the resource handle, and Qt's matching translator is installed with it. A language menu lists
 * the default language and every language file found, and its commands store a new choice. The
 * restart functions share a per-user lock file taken with flock: RestartApplication takes and
 * keeps it while it starts a new instance with --Restart, and that instance's WaitForRestartMutex
 * waits until the lock is freed.
 */
#include "platform/ui/languagesupport.h"

#include "platform/core/process.h"

#include <QAction>
#include <QActionGroup>
#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QMenu>
#include <QStringList>
#include <QTranslator>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Every language the locale service gives a three-letter abbreviation:
// LANGID, that abbreviation (the language file's name: SV<ABBR>.strings),
// the language's name in itself as the menu shows it, and the locale name of
// the environment (language_COUNTRY, with @modifier for a second script).
// The table is ours: the C library's locale data (when installed at all)
// knows neither LANGIDs nor these abbreviations. A language with more than
// one entry shows its country or script after the name, except on its main
// entry. The first entry of a language is the one its bare locale name
// ("de", "ar") means; the first of an abbreviation is the one a file of that
// name loads (Uzbek's two scripts share "UZB", as they do in the locale
// service: a file SVUZB.strings is Latin Uzbek).
struct LangEntry {
    // The LANGID: the primary language is in the low ten bits and the sub-language in the bits
    // above them. It is the value the settings store, and every id lookup keys on it.
    WORD id;
    // GetLanguageFromAbbreviation upper-cases its input before comparing, so it matches these
    // capital entries case-insensitively. Where an abbreviation repeats, the first entry wins.
    const char* abbr;
    const char* native;
    // Compared whole against environment locale names; its part before '_', '@' or '.' is matched
    // when only a language code is known.
    const char* locale;
};

// Every lookup is a linear scan in this order, so the order settles ties. For example, "es_ES" and
// "es" both give ESN (0x0C0A), because it comes before ESP (0x040A), which has the same locale.
const LangEntry kLanguages[] = {
    // The languages of the first versions.
    {0x0406, "DAN", "Dansk", "da_DK"},
    {0x0407, "DEU", "Deutsch", "de_DE"},
    {0x0807, "DES", "Deutsch (Schweiz)", "de_CH"},
    {0x0C07, "DEA", "Deutsch (Österreich)", "de_AT"},
    {0x0409, "ENU", "English", "en_US"},
    {0x0809, "ENG", "English (United Kingdom)", "en_GB"},
    {0x0C0A, "ESN", "Español", "es_ES"},
    {0x040B, "FIN", "Suomi", "fi_FI"},
    {0x040C, "FRA", "Français", "fr_FR"},
    {0x0410, "ITA", "Italiano", "it_IT"},
    {0x0411, "JPN", "日本語", "ja_JP"},
    {0x0413, "NLD", "Nederlands", "nl_NL"},
    {0x0414, "NOR", "Norsk (bokmål)", "nb_NO"},
    {0x0814, "NON", "Norsk (nynorsk)", "nn_NO"},
    {0x0415, "PLK", "Polski", "pl_PL"},
    {0x0416, "PTB", "Português (Brasil)", "pt_BR"},
    {0x0816, "PTG", "Português", "pt_PT"},
    {0x0419, "RUS", "Русский", "ru_RU"},
    {0x041D, "SVE", "Svenska", "sv_SE"},
    {0x0804, "CHS", "中文(简体)", "zh_CN"},
    // Every other.
    {0x0436, "AFK", "Afrikaans", "af_ZA"},
    {0x041C, "SQI", "Shqip", "sq_AL"},
    {0x0484, "GSW", "Elsässisch", "gsw_FR"},
    {0x045E, "AMH", "አማርኛ", "am_ET"},
    {0x0401, "ARA", "العربية", "ar_SA"},
    {0x1401, "ARG", "العربية (الجزائر)", "ar_DZ"},
    {0x3C01, "ARH", "العربية (البحرين)", "ar_BH"},
    {0x0C01, "ARE", "العربية (مصر)", "ar_EG"},
    {0x0801, "ARI", "العربية (العراق)", "ar_IQ"},
    {0x2C01, "ARJ", "العربية (الأردن)", "ar_JO"},
    {0x3401, "ARK", "العربية (الكويت)", "ar_KW"},
    {0x3001, "ARB", "العربية (لبنان)", "ar_LB"},
    {0x1001, "ARL", "العربية (ليبيا)", "ar_LY"},
    {0x1801, "ARM", "العربية (المغرب)", "ar_MA"},
    {0x2001, "ARO", "العربية (عُمان)", "ar_OM"},
    {0x4001, "ARQ", "العربية (قطر)", "ar_QA"},
    {0x2801, "ARS", "العربية (سوريا)", "ar_SY"},
    {0x1C01, "ART", "العربية (تونس)", "ar_TN"},
    {0x3801, "ARU", "العربية (الإمارات العربية المتحدة)", "ar_AE"},
    {0x2401, "ARY", "العربية (اليمن)", "ar_YE"},
    {0x042B, "HYE", "Հայերեն", "hy_AM"},
    {0x044D, "ASM", "অসমীয়া", "as_IN"},
    {0x042C, "AZE", "Azərbaycan", "az_AZ"},
    {0x082C, "AZC", "Азәрбајҹан (Кирил)", "az_AZ@cyrillic"},
    {0x046D, "BAS", "Башҡорт", "ba_RU"},
    {0x042D, "EUQ", "Euskara", "eu_ES"},
    {0x0423, "BEL", "Беларуская", "be_BY"},
    {0x0445, "BNG", "বাংলা", "bn_IN"},
    {0x0845, "BNB", "বাংলা (বাংলাদেশ)", "bn_BD"},
    {0x141A, "BSB", "Bosanski", "bs_BA"},
    {0x201A, "BSC", "Босански (Ћирилица)", "bs_BA@cyrillic"},
    {0x047E, "BRE", "Brezhoneg", "br_FR"},
    {0x0402, "BGR", "Български", "bg_BG"},
    {0x0403, "CAT", "Català", "ca_ES"},
    {0x0404, "CHT", "中文(繁體)", "zh_TW"},
    {0x0C04, "ZHH", "中文(香港特別行政區)", "zh_HK"},
    {0x1404, "ZHM", "中文(澳門特別行政區)", "zh_MO"},
    {0x1004, "ZHI", "中文(新加坡)", "zh_SG"},
    {0x0483, "COS", "Corsu", "co_FR"},
    {0x041A, "HRV", "Hrvatski", "hr_HR"},
    {0x101A, "HRB", "Hrvatski (Bosna i Hercegovina)", "hr_BA"},
    {0x0405, "CSY", "Čeština", "cs_CZ"},
    {0x048C, "PRS", "درى", "fa_AF"},
    {0x0465, "DIV", "ދިވެހި", "dv_MV"},
    {0x0813, "NLB", "Nederlands (België)", "nl_BE"},
    {0x0C09, "ENA", "English (Australia)", "en_AU"},
    {0x2809, "ENL", "English (Belize)", "en_BZ"},
    {0x1009, "ENC", "English (Canada)", "en_CA"},
    {0x2409, "ENB", "English (Caribbean)", "en_AG"},
    {0x4009, "ENN", "English (India)", "en_IN"},
    {0x1809, "ENI", "English (Ireland)", "en_IE"},
    {0x2009, "ENJ", "English (Jamaica)", "en_JM"},
    {0x4409, "ENM", "English (Malaysia)", "en_MY"},
    {0x1409, "ENZ", "English (New Zealand)", "en_NZ"},
    {0x3409, "ENP", "English (Philippines)", "en_PH"},
    {0x4809, "ENE", "English (Singapore)", "en_SG"},
    {0x1C09, "ENS", "English (South Africa)", "en_ZA"},
    {0x2C09, "ENT", "English (Trinidad and Tobago)", "en_TT"},
    {0x3009, "ENW", "English (Zimbabwe)", "en_ZW"},
    {0x0425, "ETI", "Eesti", "et_EE"},
    {0x0438, "FOS", "Føroyskt", "fo_FO"},
    {0x0464, "FPO", "Filipino", "fil_PH"},
    {0x080C, "FRB", "Français (Belgique)", "fr_BE"},
    {0x0C0C, "FRC", "Français (Canada)", "fr_CA"},
    {0x140C, "FRL", "Français (Luxembourg)", "fr_LU"},
    {0x180C, "FRM", "Français (Monaco)", "fr_MC"},
    {0x100C, "FRS", "Français (Suisse)", "fr_CH"},
    {0x0462, "FYN", "West-Frysk", "fy_NL"},
    {0x0456, "GLC", "Galego", "gl_ES"},
    {0x0437, "KAT", "ქართული", "ka_GE"},
    {0x1407, "DEC", "Deutsch (Liechtenstein)", "de_LI"},
    {0x1007, "DEL", "Deutsch (Luxemburg)", "de_LU"},
    {0x0408, "ELL", "Ελληνικά", "el_GR"},
    {0x046F, "KAL", "Kalaallisut", "kl_GL"},
    {0x0447, "GUJ", "ગુજરાતી", "gu_IN"},
    {0x0468, "HAU", "Hausa", "ha_NG"},
    {0x040D, "HEB", "עברית", "he_IL"},
    {0x0439, "HIN", "हिन्दी", "hi_IN"},
    {0x040E, "HUN", "Magyar", "hu_HU"},
    {0x040F, "ISL", "Íslenska", "is_IS"},
    {0x0470, "IBO", "Asụsụ Igbo", "ig_NG"},
    {0x0421, "IND", "Bahasa Indonesia", "id_ID"},
    {0x045D, "IUS", "ᐃᓄᒃᑎᑐᑦ", "iu_CA"},
    {0x085D, "IUK", "Inuktitut", "iu_CA@latin"},
    {0x083C, "IRE", "Gaeilge", "ga_IE"},
    {0x0434, "XHO", "isiXhosa", "xh_ZA"},
    {0x0435, "ZUL", "isiZulu", "zu_ZA"},
    {0x0810, "ITS", "Italiano (Svizzera)", "it_CH"},
    {0x044B, "KDI", "ಕನ್ನಡ", "kn_IN"},
    {0x043F, "KKZ", "Қазақ тілі", "kk_KZ"},
    {0x0453, "KHM", "ខ្មែរ", "km_KH"},
    {0x0487, "KIN", "Kinyarwanda", "rw_RW"},
    {0x0441, "SWK", "Kiswahili", "sw_KE"},
    {0x0457, "KNK", "कोंकणी", "kok_IN"},
    {0x0412, "KOR", "한국어", "ko_KR"},
    {0x0440, "KYR", "Кыргызча", "ky_KG"},
    {0x0454, "LAO", "ລາວ", "lo_LA"},
    {0x0426, "LVI", "Latviešu", "lv_LV"},
    {0x0427, "LTH", "Lietuvių", "lt_LT"},
    {0x082E, "DSB", "Dolnoserbšćina", "dsb_DE"},
    {0x046E, "LBX", "Lëtzebuergesch", "lb_LU"},
    {0x042F, "MKI", "Македонски", "mk_MK"},
    {0x083E, "MSB", "Bahasa Melayu (Brunei Darussalam)", "ms_BN"},
    {0x043E, "MSL", "Bahasa Melayu", "ms_MY"},
    {0x044C, "MYM", "മലയാളം", "ml_IN"},
    {0x043A, "MLT", "Malti", "mt_MT"},
    {0x0481, "MRI", "Māori", "mi_NZ"},
    {0x044E, "MAR", "मराठी", "mr_IN"},
    {0x0450, "MNN", "Монгол", "mn_MN"},
    {0x0850, "MNG", "ᠮᠣᠩᠭᠣᠯ ᠬᠡᠯᠡ", "mn_CN"},
    {0x0461, "NEP", "नेपाली", "ne_NP"},
    {0x0482, "OCI", "Occitan", "oc_FR"},
    {0x0448, "ORI", "ଓଡ଼ିଆ", "or_IN"},
    {0x0463, "PAS", "پښتو", "ps_AF"},
    {0x0429, "FAR", "فارسی", "fa_IR"},
    {0x0446, "PAN", "ਪੰਜਾਬੀ", "pa_IN"},
    {0x046B, "QUB", "Runasimi (Bolivia)", "quz_BO"},
    {0x086B, "QUE", "Runasimi (Ecuador)", "quz_EC"},
    {0x0C6B, "QUP", "Qusqu runasimi", "quz_PE"},
    {0x0418, "ROM", "Română", "ro_RO"},
    {0x0417, "RMC", "Rumantsch", "rm_CH"},
    {0x043B, "SME", "Davvisámegiella", "se_NO"},
    {0x083B, "SMF", "Davvisámegiella (Ruoŧŧa)", "se_SE"},
    {0x0C3B, "SMG", "Davvisámegiella (Suopma)", "se_FI"},
    {0x044F, "SAN", "संस्कृतम्", "sa_IN"},
    {0x0C1A, "SRB", "Српски (Ћирилица)", "sr_RS"},
    {0x081A, "SRL", "Srpski (Latinica)", "sr_RS@latin"},
    {0x1C1A, "SRN", "Српски (Босна и Херцеговина)", "sr_BA"},
    {0x181A, "SRS", "Srpski (Bosna i Hercegovina)", "sr_BA@latin"},
    {0x046C, "NSO", "Sesotho sa Leboa", "nso_ZA"},
    {0x0432, "TSN", "Setswana", "tn_ZA"},
    {0x045B, "SIN", "සිංහල", "si_LK"},
    {0x041B, "SKY", "Slovenčina", "sk_SK"},
    {0x0424, "SLV", "Slovenščina", "sl_SI"},
    {0x040A, "ESP", "Español (alfabetización tradicional)", "es_ES"},
    {0x2C0A, "ESS", "Español (Argentina)", "es_AR"},
    {0x400A, "ESB", "Español (Bolivia)", "es_BO"},
    {0x340A, "ESL", "Español (Chile)", "es_CL"},
    {0x240A, "ESO", "Español (Colombia)", "es_CO"},
    {0x140A, "ESC", "Español (Costa Rica)", "es_CR"},
    {0x1C0A, "ESD", "Español (República Dominicana)", "es_DO"},
    {0x300A, "ESF", "Español (Ecuador)", "es_EC"},
    {0x440A, "ESE", "Español (El Salvador)", "es_SV"},
    {0x100A, "ESG", "Español (Guatemala)", "es_GT"},
    {0x480A, "ESH", "Español (Honduras)", "es_HN"},
    {0x080A, "ESM", "Español (México)", "es_MX"},
    {0x4C0A, "ESI", "Español (Nicaragua)", "es_NI"},
    {0x180A, "ESA", "Español (Panamá)", "es_PA"},
    {0x3C0A, "ESZ", "Español (Paraguay)", "es_PY"},
    {0x280A, "ESR", "Español (Perú)", "es_PE"},
    {0x500A, "ESU", "Español (Puerto Rico)", "es_PR"},
    {0x540A, "EST", "Español (Estados Unidos)", "es_US"},
    {0x380A, "ESY", "Español (Uruguay)", "es_UY"},
    {0x200A, "ESV", "Español (Venezuela)", "es_VE"},
    {0x081D, "SVF", "Svenska (Finland)", "sv_FI"},
    {0x045A, "SYR", "ܣܘܪܝܝܐ", "syr_SY"},
    {0x0428, "TAJ", "Тоҷикӣ", "tg_TJ"},
    {0x0449, "TAM", "தமிழ்", "ta_IN"},
    {0x0444, "TTT", "Татар", "tt_RU"},
    {0x044A, "TEL", "తెలుగు", "te_IN"},
    {0x041E, "THA", "ไทย", "th_TH"},
    {0x0451, "BOB", "བོད་སྐད་", "bo_CN"},
    {0x041F, "TRK", "Türkçe", "tr_TR"},
    {0x0442, "TUK", "Türkmen dili", "tk_TM"},
    {0x0480, "UIG", "ئۇيغۇرچە", "ug_CN"},
    {0x0422, "UKR", "Українська", "uk_UA"},
    {0x042E, "HSB", "Hornjoserbšćina", "hsb_DE"},
    {0x0420, "URD", "اردو", "ur_PK"},
    {0x0443, "UZB", "O‘zbek", "uz_UZ"},
    {0x0843, "UZB", "Ўзбек (Кирил)", "uz_UZ@cyrillic"},
    {0x042A, "VIT", "Tiếng Việt", "vi_VN"},
    {0x0452, "CYM", "Cymraeg", "cy_GB"},
    {0x0488, "WOL", "Wolof", "wo_SN"},
    {0x0485, "SAH", "Саха тыла", "sah_RU"},
    {0x0478, "III", "ꆈꌠꁱꂷ", "ii_CN"},
    {0x046A, "YOR", "Èdè Yorùbá", "yo_NG"},
    {0x047A, "MPD", "Mapudungun", "arn_CL"},
    {0x047C, "MWK", "Kanien'kéha", "moh_CA"},
    {0x0486, "QUT", "K'iche", "quc_GT"},
    {0x085F, "TZM", "Tamazight", "tzm_DZ"},
    {0x243B, "SMN", "Sämikielâ", "smn_FI"},
    {0x103B, "SMJ", "Julevusámegiella", "smj_NO"},
    {0x143B, "SMK", "Julevusámegiella (Svierik)", "smj_SE"},
    {0x183B, "SMA", "Åarjelsaemiengiele", "sma_NO"},
    {0x1C3B, "SMB", "Åarjelsaemiengiele (Sveerje)", "sma_SE"},
    {0x203B, "SMS", "Sääm´ǩiõll", "sms_FI"},
    // Languages of the C library's locales that the locale service added
    // later. Where it gives no abbreviation, the name is ours: the ISO 639
    // code in capitals (VEN, YID, MNI, KAS, DZO), PAW for Papiamento, whose
    // PAP is Punjabi in Arabic script.
    {0x0455, "MYA", "မြန်မာ", "my_MM"},
    {0x0477, "SOM", "Soomaali", "so_SO"},
    {0x0873, "TIR", "ትግርኛ", "ti_ER"},
    {0x0473, "TIE", "ትግርኛ (ኢትዮጵያ)", "ti_ET"},
    {0x0472, "ORM", "Oromoo", "om_ET"},
    {0x0430, "SOT", "Sesotho", "st_ZA"},
    {0x0431, "TSO", "Xitsonga", "ts_ZA"},
    {0x0433, "VEN", "Tshivenḓa", "ve_ZA"},
    {0x043D, "YID", "ייִדיש", "yi_US"},
    {0x0491, "GLA", "Gàidhlig", "gd_GB"},
    {0x0492, "KUR", "کوردیی ناوەندی", "ckb_IQ"},
    {0x045C, "CRE", "ᏣᎳᎩ", "chr_US"},
    {0x0458, "MNI", "মৈতৈলোন্", "mni_IN"},
    {0x0859, "SIP", "سنڌي", "sd_PK"},
    {0x0460, "KAS", "کٲشُر", "ks_IN"},
    {0x0867, "FUL", "Pulaar", "ff_SN"},
    {0x0C51, "DZO", "རྫོང་ཁ", "dz_BT"},
    {0x0479, "PAW", "Papiamento", "pap_AW"},
    // Languages of the C library's locales that the locale service has no
    // LANGID for: LANGIDs of the range it leaves to applications (primary
    // languages 0x200 to 0x3FF, here with the default sub-language), and
    // abbreviations of ours, the ISO 639 code in capitals (ANE for Aragonese,
    // whose ARG is Arabic (Algeria); KMR, Northern Kurdish, for ku, whose KUR
    // is Central Kurdish). A LANGID once given is stored by users' settings:
    // never renumber, only append.
    {0x0600, "AAR", "Qafar", "aa_DJ"},
    {0x0601, "AGR", "Awajún", "agr_PE"},
    {0x0602, "AKA", "Akan", "ak_GH"},
    {0x0603, "ANE", "Aragonés", "an_ES"},
    {0x0604, "ANP", "अंगिका", "anp_IN"},
    {0x0605, "AST", "Asturianu", "ast_ES"},
    {0x0606, "AYC", "Aymar aru", "ayc_PE"},
    {0x0607, "BEM", "Ichibemba", "bem_ZM"},
    {0x0608, "BHB", "भीली", "bhb_IN"},
    {0x0609, "BHO", "भोजपुरी", "bho_IN"},
    {0x060A, "BIS", "Bislama", "bi_VU"},
    {0x060B, "BRX", "बड़ो", "brx_IN"},
    {0x060C, "BYN", "ብሊን", "byn_ER"},
    {0x060D, "CHE", "Нохчийн", "ce_RU"},
    {0x060E, "CRH", "Qırımtatar tili", "crh_UA"},
    {0x060F, "CSB", "Kaszëbsczi jãzëk", "csb_PL"},
    {0x0610, "CHV", "Чӑвашла", "cv_RU"},
    {0x0611, "DOI", "डोगरी", "doi_IN"},
    {0x0612, "EPO", "Esperanto", "eo"},
    {0x0613, "FUR", "Furlan", "fur_IT"},
    {0x0614, "GEZ", "ግዕዝ", "gez_ER"},
    {0x0615, "GLV", "Gaelg", "gv_GB"},
    {0x0616, "HAK", "客家話", "hak_TW"},
    {0x0617, "HIF", "फ़िजी हिन्दी", "hif_FJ"},
    {0x0618, "HNE", "छत्तीसगढ़ी", "hne_IN"},
    {0x0619, "HAT", "Kreyòl ayisyen", "ht_HT"},
    {0x061A, "INA", "Interlingua", "ia_FR"},
    {0x061B, "IPK", "Iñupiatun", "ik_CA"},
    {0x061C, "KAB", "Taqbaylit", "kab_DZ"},
    {0x061D, "KMR", "Kurdî", "ku_TR"},
    {0x061E, "COR", "Kernewek", "kw_GB"},
    {0x061F, "LUG", "Luganda", "lg_UG"},
    {0x0620, "LIM", "Lèmbörgs", "li_NL"},
    {0x0621, "LIJ", "Lìgure", "lij_IT"},
    {0x0622, "LIN", "Lingála", "ln_CD"},
    {0x0623, "LZH", "漢語文言", "lzh_TW"},
    {0x0624, "MAG", "मगही", "mag_IN"},
    {0x0625, "MAI", "मैथिली", "mai_IN"},
    {0x0626, "MFE", "Kreol morisien", "mfe_MU"},
    {0x0627, "MLG", "Malagasy", "mg_MG"},
    {0x0628, "MHR", "Марий йылме", "mhr_RU"},
    {0x0629, "MIQ", "Mískitu", "miq_NI"},
    {0x062A, "MJW", "Karbi", "mjw_IN"},
    {0x062B, "MNW", "မန်", "mnw_MM"},
    {0x062C, "NAN", "閩南語", "nan_TW"},
    {0x062D, "NDS", "Neddersass’sch", "nds_DE"},
    {0x062E, "NHN", "Tlahco nāhuatlahtōlli", "nhn_MX"},
    {0x062F, "NIU", "Ko e vagahau Niuē", "niu_NU"},
    {0x0630, "NBL", "isiNdebele", "nr_ZA"},
    {0x0631, "OSS", "Ирон", "os_RU"},
    {0x0632, "RAJ", "राजस्थानी", "raj_IN"},
    {0x0633, "RIF", "Tarifit", "rif_MA"},
    {0x0634, "SAT", "ᱥᱟᱱᱛᱟᱲᱤ", "sat_IN"},
    {0x0635, "SRD", "Sardu", "sc_IT"},
    {0x0636, "SGS", "Žemaitėškā", "sgs_LT"},
    {0x0637, "SHN", "လိၵ်ႈတႆး", "shn_MM"},
    {0x0638, "SHS", "Secwepemctsín", "shs_CA"},
    {0x0639, "SID", "Sidaamu Afo", "sid_ET"},
    {0x063A, "SMO", "Gagana faʻa Sāmoa", "sm_WS"},
    {0x063B, "SSW", "siSwati", "ss_ZA"},
    {0x063C, "SZL", "Ślōnskŏ gŏdka", "szl_PL"},
    {0x063D, "TCY", "ತುಳು", "tcy_IN"},
    {0x063E, "THE", "थारु", "the_NP"},
    {0x063F, "TIG", "ትግረ", "tig_ER"},
    {0x0640, "TGL", "Tagalog", "tl_PH"},
    {0x0641, "TON", "Lea fakatonga", "to_TO"},
    {0x0642, "TPI", "Tok Pisin", "tpi_PG"},
    {0x0643, "UNM", "Lenape", "unm_US"},
    {0x0644, "WLN", "Walon", "wa_BE"},
    {0x0645, "WAE", "Walser", "wae_CH"},
    {0x0646, "WAL", "ወላይታቱ", "wal_ET"},
    {0x0647, "YUE", "粵語", "yue_HK"},
    {0x0648, "YUW", "Uruwa", "yuw_PG"},
};

// Language codes of the environment that name a language of the table by
// another code: Norwegian alone is bokmål, as in the locale service;
// Mandarin is the Chinese of the table's entries; the C library's Berber
// locales are Tamazight.
const struct {
    // Compared with the language code of an environment name.
    const char* code;
    // Replaces that code; the rest of the name (country, encoding, modifier) is kept.
    const char* as;
} kLanguageAliases[] = {
    {"no", "nb"},
    {"cmn", "zh"},
    {"ber", "tzm"},
};

// The language code of a locale name: what comes before '_', '@' or '.'.
std::string LanguageCode(const std::string& name)
{
    // Without a separator, find_first_of gives npos and substr keeps everything: "eo" gives "eo",
    // "pt_BR" gives "pt", and "" gives "".
    return name.substr(0, name.find_first_of("_@."));
}

// Matches exact ids only. The pointer it returns points into the static table and stays valid for
// the program's life; it returns null when no entry matches.
const LangEntry* Find(WORD id)
{
    for (const LangEntry& e : kLanguages)
        if (e.id == id)
            return &e;
    return nullptr;
}

// Drops the sub-language bits: Primary(0x0807) is 0x0007.
constexpr WORD Primary(WORD id) { return id & 0x3FF; }

// Qt's own texts (file dialog, message box buttons) in the program's
// language, from the catalogues Qt ships (Debian: qt6-translations-l10n).
// English, Qt's own language, needs none. Qt ships no bokmål: written
// Norwegian takes nynorsk, which a bokmål reader reads, rather than English.
std::unique_ptr<QTranslator> g_qtTranslator;

// Replaces any Qt translator this file installed earlier with one for langId. If the id is
// unknown, English, or has no catalogue, the old one is still removed, so Qt shows its own English
// texts.
void InstallQtTranslation(WORD langId)
{
    // With no application object there is nothing to install a translator into.
    if (QCoreApplication::instance() == nullptr)
        return;
    // Removal comes first, so switching to English or to a language without a catalogue does not
    // leave the previous language's texts in place.
    if (g_qtTranslator) {
        QCoreApplication::removeTranslator(g_qtTranslator.get());
        g_qtTranslator.reset();
    }
    const LangEntry* e = Find(langId);
    // A neutral id reads as its default sub-language here too: 0x0007 is looked up as 0x0407.
    if (e == nullptr && (langId >> 10) == 0)
        e = Find(static_cast<WORD>(langId | 0x400));
    if (e == nullptr)
        return;
    const QString locale = QString::fromLatin1(e->locale);  // "pt_BR"
    // For a locale with no '_', such as "eo", indexOf gives -1 and left(-1) keeps the whole
    // string.
    QString language = locale.left(locale.indexOf('_'));    // "pt"
    if (language == "en")
        return;
    if (language == "nb")
        language = "nn";
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The translator is owned here until a load succeeds; if neither name loads, it is destroyed
    // on return.
    auto translator = std::make_unique<QTranslator>();
    // qt_<lang> gathers the catalogues of Qt's modules.
    for (const QString& name : {"qt_" + locale, "qt_" + language})
        if (translator->load(name, folder) && QCoreApplication::installTranslator(translator.get())) {
            // The global keeps the translator alive while it is installed, because Qt only keeps a
            // pointer to it. For "pt_BR", qt_pt_BR is tried before qt_pt.
            g_qtTranslator = std::move(translator);
            return;
        }
}

// The restart lock this process holds (fd) or -1.
int g_restartLock = -1;
// Set only by WaitForRestartMutex when it had to wait for the lock; IsRestarted reports it.
bool g_bRestarted = false;
// When empty, RestartApplication starts the running executable as /proc/self/exe names it.
std::string g_restartProgram;
// When empty, RestartLockPath builds the per-user default path.
std::string g_restartLockPath;
// How long, in milliseconds, a second RestartApplication call waits while an earlier restart holds
// the lock.
int g_restartWaitMs = 30000;

// Takes the lock, waiting at most ms (0: only tries). The fd, or -1.
int LockFile(const std::string& path, int ms)
{
    // O_CREAT makes the lock file on first use, O_NOFOLLOW refuses a symbolic link at the path,
    // and O_CLOEXEC keeps the descriptor out of programs started through exec.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    // With ms 0 the end time has already passed, so the loop tries exactly once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // An flock lock belongs to this open file description, so it lasts until the fd is closed,
        // at the latest when the process exits.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        // Any error other than contention ends the attempt at once, as does passing the deadline.
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end)
            break;
        // Polls every 20 ms; the default 30000 ms allows about 1500 tries.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(fd);
    return -1;
}

} // namespace

// The running executable's directory with a trailing '/', worked out once and cached by the
// function-local static; "./" when /proc/self/exe cannot be read.
std::string GetModuleFolder()
{
    static const std::string folder = [] {
        char buf[4096];
        // readlink does not add a terminating NUL, so its length n builds the string. A path
        // longer than the buffer comes back cut short.
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return std::string("./");
        std::string p(buf, static_cast<size_t>(n));
        const size_t slash = p.find_last_of('/');
        // "/usr/bin/app" gives "/usr/bin/".
        return slash == std::string::npos ? std::string("./") : p.substr(0, slash + 1);
    }();
    return folder;
}

// 0x0016 has no entry, but its sub-language is 0, so it is read as 0x0416 and gives "PTB".
std::string GetLanguageAbbreviation(WORD langId)
{
    if (const LangEntry* e = Find(langId))
        return e->abbr;
    // A neutral LANGID reads as its default sub-language, as the locale
    // service does.
    if ((langId >> 10) == 0)
        if (const LangEntry* e = Find(static_cast<WORD>(langId | 0x400)))
            return e->abbr;
    // An empty result means no language file can be named, and LoadLanguageDll then fails for this
    // id.
    return {};
}

// Returns the id of the first entry with this abbreviation, so "uzb" gives 0x0443, the Latin
// script. Returns 0 when no entry matches, and no table id is 0.
WORD GetLanguageFromAbbreviation(const std::string& abbr)
{
    std::string up = abbr;
    for (char& c : up)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const LangEntry& e : kLanguages)
        if (up == e.abbr)
            return e.id;
    return 0;
}

std::string GetLanguageLocaleName(WORD langId)
{
    if (const LangEntry* e = Find(langId))
        return e->locale;
    return {};
}

std::string GetNativeLanguageName(WORD langId)
{
    if (const LangEntry* e = Find(langId))
        return e->native;
    return std::to_string(langId) + " - ???";
}

// "sr_RS.UTF-8@latin" gives base "sr_RS" and modifier "@latin", and matches 0x081A. "de_DE@euro"
// fails with its modifier and matches "de_DE" (0x0407) without it.
WORD LangIdFromLocaleName(const std::string& locale)
{
    // language[_COUNTRY][.encoding][@modifier]: the encoding plays no part.
    const size_t at = locale.find('@');
    const std::string modifier = at == std::string::npos ? std::string() : locale.substr(at);
    // min picks whichever of '.' and '@' comes first; when there is neither, both are npos and the
    // whole name is kept.
    std::string base = locale.substr(0, std::min(locale.find('.'), at));
    std::string lang = LanguageCode(base);
    // Only a name that starts with '_', '@' or '.', or is empty, stops here. "C" and "POSIX" go
    // on, match no entry and return 0.
    if (lang.empty())
        return 0;
    for (const auto& alias : kLanguageAliases)
        if (lang == alias.code) {
            // "no_NO" becomes "nb_NO" (0x0414), and "cmn_TW" becomes "zh_TW" (0x0404).
            base = alias.as + base.substr(lang.size());
            lang = alias.as;
        }
    // With the modifier, then without it ("sr_RS@latin", "de_DE@euro").
    for (const std::string& name : {base + modifier, base})
        for (const LangEntry& e : kLanguages)
            if (name == e.locale)
                return e.id;
    // Language alone ("de"), or a country the table does not name
    // ("de_BE"): the language's first entry.
    for (const LangEntry& e : kLanguages)
        if (LanguageCode(e.locale) == lang)
            return e.id;
    // Here 0 means the name names no language of the table, and LoadLanguage moves on to its next
    // source.
    return 0;
}

WORD GetUserDefaultUILanguageDyn()
{
    // The first variable that is set and not empty decides. An unknown value there returns 0
    // without looking at the later variables.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v)
            return LangIdFromLocaleName(v);
    }
    return 0;
}

WORD GetSystemDefaultUILanguageDyn()
{
    // /etc/default/locale: LANG=...
    if (FILE* f = std::fopen("/etc/default/locale", "re")) {
        char line[256];
        WORD id = 0;
        // Stops at the first LANG= line that maps to a table id; lines with unknown values are
        // passed over and later ones are tried.
        while (!id && std::fgets(line, sizeof line, f)) {
            if (std::strncmp(line, "LANG=", 5) == 0) {
                std::string v = line + 5;
                // Quotes and line endings are removed: LANG="de_DE.UTF-8" becomes de_DE.UTF-8.
                v.erase(std::remove_if(v.begin(), v.end(), [](char c) { return c == '"' || c == '\n' || c == '\r'; }),
                        v.end());
                id = LangIdFromLocaleName(v);
            }
        }
        std::fclose(f);
        if (id)
            return id;
    }
    return 0;
}

// Language files are looked for and scanned in the executable's folder, and every file name starts
// with the prefix.
CLanguageSupport::CLanguageSupport(std::string prefix, const CStringTable* pBuiltin, WORD wDefaultLangId)
    : m_strPrefix(std::move(prefix)), m_pBuiltin(pBuiltin), m_wDefaultLangId(wDefaultLangId),
      m_strFolder(GetModuleFolder())
{
}

CLanguageSupport::~CLanguageSupport()
{
    // Frees a loaded table and, if it was the current resource handle, hands the built-in table
    // back first.
    FreeLanguageDll();
}

// LoadLanguageId and SaveLanguageId read and write the value "LanguageId" under this root and
// path, so set them before either is called.
void CLanguageSupport::SetRegistryKey(HKEY root, std::string keyPath)
{
    m_hRootKey = root;
    m_strKeyPath = std::move(keyPath);
}

bool CLanguageSupport::LoadLanguageId()
{
    uint32_t v = 0;
    // When the value cannot be read, m_wLangId is left as it was.
    if (Settings::QueryDword(m_hRootKey, m_strKeyPath, "LanguageId", v) != ERROR_SUCCESS)
        return false;
    // Only the low 16 bits of the stored value are kept.
    m_wLangId = static_cast<WORD>(v & 0xFFFF);
    return true;
}

bool CLanguageSupport::SaveLanguageId()
{
    return Settings::SetDword(m_hRootKey, m_strKeyPath, "LanguageId", m_wLangId) == ERROR_SUCCESS;
}

const CStringTable* CLanguageSupport::GetResourceTable() const
{
    // The loaded language table when there is one; otherwise the built-in table given to the
    // constructor.
    return m_hResDll ? m_hResDll : m_pBuiltin;
}

bool CLanguageSupport::LoadLanguage()
{
    // The result is not needed: a missing value leaves m_wLangId unchanged, and TryLanguage
    // rejects 0.
    LoadLanguageId();
    if (TryLanguage())
        return true;
    // Both sources are read before the loop; either may give 0, and TryLanguage skips it.
    const WORD chain[] = {GetUserDefaultUILanguageDyn(), GetSystemDefaultUILanguageDyn()};
    for (WORD id : chain) {
        m_wLangId = id;
        if (TryLanguage())
            return true;
    }
    // LoadLanguageDll accepts the default id without a file, so this last step succeeds whenever
    // the default id is not 0. On success, m_wLangId holds the id that actually loaded.
    m_wLangId = m_wDefaultLangId;
    return TryLanguage();
}

// Tries the id, then its bare primary id, then its default sub-language. 0x0807 tries 0x0807,
// 0x0007, 0x0407; 0x0407 tries 0x0407 and 0x0007; 0x0007 tries 0x0007 and 0x0407. On failure,
// m_wLangId is left at the last id tried.
bool CLanguageSupport::TryLanguage()
{
    if (m_wLangId == 0)
        return false;
    const WORD first = m_wLangId;
    if (LoadLanguageDll())
        return true;
    if ((first >> 10) != 0) {
        m_wLangId = Primary(first);
        if (LoadLanguageDll())
            return true;
    }
    if ((first >> 10) != 1) {
        m_wLangId = static_cast<WORD>(Primary(first) | 0x400);
        if (LoadLanguageDll())
            return true;
    }
    return false;
}

bool CLanguageSupport::LoadLanguageDll()
{
    // The default language is the built-in table, so no file is needed and any loaded table is
    // dropped.
    if (m_wLangId == m_wDefaultLangId) {
        FreeLanguageDll();
        InstallQtTranslation(m_wLangId);
        return true;
    }
    const std::string abbr = GetLanguageAbbreviation(m_wLangId);
    if (abbr.empty())
        return false;
    std::string folder = m_strFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    auto table = std::make_unique<CStringTable>();
    // The new table is loaded before the old one is freed, so a missing or unreadable file leaves
    // the current language in place; table is destroyed on the early return.
    if (!table->LoadFile(folder + m_strPrefix + abbr + ".strings"))
        return false;
    FreeLanguageDll();
    // m_hResDll now owns the table, and FreeLanguageDll deletes it.
    m_hResDll = table.release();
    // The global resource handle is taken over only while it still shows the built-in table or
    // nothing, so a handle set elsewhere stays.
    if (AfxGetResourceHandle() == m_pBuiltin || AfxGetResourceHandle() == nullptr)
        AfxSetResourceHandle(m_hResDll);
    InstallQtTranslation(m_wLangId);
    return true;
}

void CLanguageSupport::FreeLanguageDll()
{
    if (!m_hResDll)
        return;
    // The handle is switched back before the delete, so it never points at a freed table.
    if (AfxGetResourceHandle() == m_hResDll)
        AfxSetResourceHandle(m_pBuiltin);
    delete m_hResDll;
    m_hResDll = nullptr;
}

// Fills the list the menu is built from: the default id first, then one id per file named prefix +
// three characters + ".strings", in name order. Files whose abbreviation has no entry are left
// out.
void CLanguageSupport::ScanLanguageDlls()
{
    m_arrLangIds.clear();
    if (m_wDefaultLangId)
        m_arrLangIds.push_back(m_wDefaultLangId);
    QDir dir(QString::fromStdString(m_strFolder));
    const QStringList files =
        dir.entryList({QString::fromStdString(m_strPrefix) + "???.strings"}, QDir::Files, QDir::Name);
    for (const QString& f : files) {
        // With prefix "SV", "SVDEU.strings" gives "DEU", and so 0x0407.
        const WORD id = GetLanguageFromAbbreviation(f.mid(static_cast<int>(m_strPrefix.size()), 3).toStdString());
        if (id)
            m_arrLangIds.push_back(id);
    }
}

// The caller owns the returned menu; the action group is its child and goes with it. Each action
// carries m_nFirstCmd plus its index in m_arrLangIds, and OnLanguageCommand maps that number back
// through the list from this scan.
QMenu* CLanguageSupport::CreateLanguageMenu()
{
    ScanLanguageDlls();
    // Only possible when the default id is 0 and no language file was found.
    if (m_arrLangIds.empty())
        return nullptr;
    auto* menu = new QMenu;
    auto* group = new QActionGroup(menu);
    for (size_t i = 0; i < m_arrLangIds.size(); ++i) {
        QAction* a = menu->addAction(QString::fromStdString(GetNativeLanguageName(m_arrLangIds[i])));
        // With m_nFirstCmd 100, the third entry carries 102.
        a->setData(static_cast<uint>(m_nFirstCmd + i));
        a->setCheckable(true);
        // The group is exclusive, so only the current language stays checked.
        a->setChecked(m_arrLangIds[i] == m_wLangId);
        group->addAction(a);
    }
    return menu;
}

// Stores the chosen id without switching to it. With bReload, LoadLanguage reads the stored id
// back and loads it, falling back as usual if its file fails.
void CLanguageSupport::OnLanguageCommand(UINT nID, bool bReload)
{
    const long long index = static_cast<long long>(nID) - m_nFirstCmd;
    // Command numbers outside the last scanned list are ignored.
    if (index < 0 || index >= static_cast<long long>(m_arrLangIds.size()))
        return;
    const WORD keep = m_wLangId;
    m_wLangId = m_arrLangIds[static_cast<size_t>(index)];
    SaveLanguageId();
    // Restoring the id keeps the running language until the next LoadLanguage.
    m_wLangId = keep;
    if (bReload)
        LoadLanguage();
}

// --- restart

void SetRestartProgram(const std::string& program, const std::string& lockPath)
{
    g_restartProgram = program;
    g_restartLockPath = lockPath;
}

void SetRestartWaitTimeout(int ms)
{
    g_restartWaitMs = ms;
}

// The default is "<XDG_RUNTIME_DIR or /tmp>/<executable name>-restart-<uid>.lock". The uid in the
// name keeps different users of one program apart.
std::string RestartLockPath()
{
    if (!g_restartLockPath.empty())
        return g_restartLockPath;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::string dir = run && *run ? run : "/tmp";
    std::string exe = GetModuleFolder();
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "program";
    // Without a '/', find_last_of gives npos, and npos + 1 wraps to 0, keeping the whole name.
    name = name.substr(name.find_last_of('/') + 1);
    return dir + "/" + name + "-restart-" + std::to_string(::getuid()) + ".lock";
}

bool RestartApplication()
{
    const std::string lock = RestartLockPath();
    // A single attempt with no waiting.
    const int fd = LockFile(lock, 0);
    if (fd < 0) {
        // An earlier restart still holds it: wait for that one (bounded),
        // start nothing.
        const int again = LockFile(lock, g_restartWaitMs);
        // Waiting only delays the return; this call still starts nothing and returns false.
        if (again >= 0)
            ::close(again);
        return false;
    }
    // A lock kept by an earlier call is closed before the new fd takes its place.
    if (g_restartLock >= 0)
        ::close(g_restartLock);
    g_restartLock = fd; // held until this process ends
    std::string program = g_restartProgram;
    if (program.empty()) {
        char buf[4096];
        const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
        if (n <= 0)
            return false;
        program.assign(buf, static_cast<size_t>(n));
    }
    // The program started again takes this one's place: it gets what this
    // one was given by its starter (the demo's lock, say), which nothing
    // else this program starts holds, and the environment this one was
    // started with (it sets its libraries' variables again itself, for the
    // sound servers that run then).
    return StartDetached(program, {"--Restart"}, InheritedDescriptors());
}

// Skips argv[0] and matches "--Restart" exactly, case included.
bool HasRestartSwitch(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--Restart") == 0)
            return true;
    return false;
}

// If the lock is free at once, no restart is pending and g_bRestarted stays unchanged. Otherwise
// it waits up to timeoutMs for the old instance to exit or call ReleaseRestartMutex, and sets
// g_bRestarted only if the lock comes free in time. Either way the lock is closed at once and true
// is returned.
bool WaitForRestartMutex(int timeoutMs)
{
    const std::string lock = RestartLockPath();
    const int tryFd = LockFile(lock, 0);
    if (tryFd >= 0) {
        ::close(tryFd);
        return true;
    }
    const int fd = LockFile(lock, timeoutMs);
    if (fd >= 0) {
        ::close(fd);
        g_bRestarted = true;
    }
    return true;
}

// Lets the old instance free the restart lock before it ends; returns false when it holds none.
bool ReleaseRestartMutex()
{
    if (g_restartLock < 0)
        return false;
    ::close(g_restartLock);
    g_restartLock = -1;
    return true;
}

bool IsRestarted()
{
    return g_bRestarted;
}
