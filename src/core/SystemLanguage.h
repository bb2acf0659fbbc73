#pragma once

// The system's default language, asked afresh at every use: nothing stores a language choice.
class SystemLanguage {
public:
    static constexpr int kChineseSimplified = 2052;
    static constexpr int kChineseTaiwan = 1028;
    static constexpr int kChineseHongKong = 3076;
    static constexpr int kEnglishUs = 1033;

    // From the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
    static int defaultLanguageId();
    // Only Chinese as used in the People's Republic of China selects the Chinese texts.
    static bool isChinese() { return defaultLanguageId() == kChineseSimplified; }
};
