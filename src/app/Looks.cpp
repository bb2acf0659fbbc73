/*
 * Turns a look's command number into a style name, a palette and a style sheet, and puts them on
 * the application. A constant table maps each number to a family, a colour and a colour scheme.
 * describe() picks the table row, builds the palette and the sheet from its scheme, and changes no
 * state. apply() calls describe() with the remembered Office 2007 colour, updates that colour when
 * the result belongs to that family, and then sets style, palette and sheet. That one process-wide
 * colour is the only state, and it decides what a number outside the table means.
 */
#include "app/Looks.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

namespace {

// The colours of one look. The bars get gradients from top to bottom.
struct Scheme {
    // The schemes below fill these fields by position, and all have the same type, so a field
    // added or moved here shifts colours in every scheme without a compile error. The first eight
    // feed the palette.
    const char* window;
    const char* windowText;
    const char* base;
    const char* alternateBase;
    const char* button;
    const char* buttonText;
    const char* highlight;
    const char* highlightedText;
    // Null here means the look has no style sheet at all; styleSheetOf() tests only this field, so
    // a scheme that sets it must set every field after it too.
    const char* menuBarTop;
    const char* menuBarBottom;
    const char* toolBarTop;
    const char* toolBarBottom;
    // Also the border of the drop-down menus.
    const char* toolBarBorder;
    const char* menuBackground;
    const char* menuText;
    // The item under the pointer or selected, in the menu bar, the menus and the tool bars alike;
    // separate from highlight, which goes into the palette.
    const char* hotItem;
    const char* hotBorder;
    const char* hotText;
    const char* captionTop;
    const char* captionBottom;
    const char* captionText;
    const char* statusBar;
    const char* statusText;
};

// Classic grey: the plain Windows style and its own colours, no style sheet.
constexpr Scheme kWindows2000 = {"#d4d0c8", "#000000", "#ffffff", "#f4f3ee", "#d4d0c8", "#000000", "#0a246a", "#ffffff",
                                 nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,
                                 nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr,   nullptr};

// The menu bar and the captions have equal top and bottom colours, so their gradients come out
// flat; only the tool bars shade, from #fbfaf9 to #efedea.
constexpr Scheme kOfficeXP = {"#f1f0ee", "#000000", "#ffffff", "#f7f6f3", "#ebe9e6", "#000000", "#b6bdd2", "#000000",
                              "#f1f0ee", "#f1f0ee", "#fbfaf9", "#efedea", "#a7a6aa", "#fcfcfc", "#000000", "#b6bdd2",
                              "#0a246a", "#000000", "#dad8d2", "#dad8d2", "#000000", "#f1f0ee", "#000000"};

constexpr Scheme kWindowsXP = {"#ece9d8", "#000000", "#ffffff", "#f7f5ea", "#f5f4ea", "#000000", "#316ac5", "#ffffff",
                               "#ece9d8", "#ece9d8", "#fdfdfb", "#e2dfcb", "#b9b59c", "#ffffff", "#000000", "#316ac5",
                               "#316ac5", "#ffffff", "#2a66e0", "#6b9bf5", "#ffffff", "#ece9d8", "#000000"};

constexpr Scheme kOffice2003 = {"#d6e5f9", "#000000", "#ffffff", "#eef4fd", "#c3daf9", "#000000", "#ffd28c", "#000000",
                                "#c3daf9", "#9ebffb", "#e3effe", "#88aeef", "#3b619c", "#f6f6f6", "#000000", "#ffeec2",
                                "#000080", "#000000", "#aac8f5", "#7ba4e8", "#000000", "#9ebffb", "#000000"};

constexpr Scheme kVisualStudio2005 = {"#f0efe9", "#000000", "#ffffff", "#f7f6f2", "#ece9d8", "#000000",
                                      "#c1d2ee", "#000000", "#e5e5d7", "#f4f2e8", "#fafaf9", "#d8d4c6",
                                      "#c4c1b2", "#fcfcf9", "#000000", "#c1d2ee", "#316ac5", "#000000",
                                      "#dedacb", "#c4bfac", "#000000", "#ece9d8", "#000000"};

constexpr Scheme kOffice2007Blue = {"#bfdbff", "#15428b", "#ffffff", "#eaf2fd", "#d5e6fb", "#15428b",
                                    "#ffd56b", "#000000", "#e3eefc", "#c4dcfc", "#e8f1fd", "#a9c8f1",
                                    "#6593cf", "#fafafa", "#15428b", "#ffe38c", "#d8a73f", "#000000",
                                    "#d0e3fb", "#a3c4ee", "#15428b", "#567db1", "#ffffff"};

// The window and the bars are dark with white text, but menus stay light (#fafafa) with black
// text. This is why menuText is kept apart from windowText.
constexpr Scheme kOffice2007Black = {"#535353", "#ffffff", "#ffffff", "#ececec", "#6a6a6a", "#ffffff",
                                     "#ffc74f", "#000000", "#3b3b3b", "#1f1f1f", "#8a8a8a", "#4a4a4a",
                                     "#2b2b2b", "#fafafa", "#000000", "#ffe38c", "#d8a73f", "#000000",
                                     "#6f6f6f", "#444444", "#ffffff", "#262626", "#ffffff"};

constexpr Scheme kOffice2007Silver = {"#dfe3ea", "#3e4652", "#ffffff", "#f1f3f6", "#e6e9ef", "#3e4652",
                                      "#ffd56b", "#000000", "#f2f4f7", "#d5dae3", "#fbfbfc", "#c6cbd5",
                                      "#9ba2ad", "#fafafa", "#3e4652", "#ffe38c", "#d8a73f", "#000000",
                                      "#eef0f4", "#c9ced8", "#3e4652", "#9ea7b7", "#000000"};

constexpr Scheme kOffice2007Aqua = {"#c4d6e3", "#1e395b", "#ffffff", "#e8f0f6", "#d2e1ec", "#1e395b",
                                    "#ffd56b", "#000000", "#d7e5ef", "#a9c3d8", "#e1ecf4", "#8fb0c9",
                                    "#5e88a8", "#fafafa", "#1e395b", "#ffe38c", "#d8a73f", "#000000",
                                    "#cfe0ec", "#9dbbd2", "#1e395b", "#6f95b3", "#ffffff"};

// One row of the look table. The colour matters only for the Office 2007 family; the other rows
// carry Blue just to fill the field.
struct LookEntry {
    int id;
    const char* menuText;
    LookFamily family;
    Office2007Colour colour;
    bool smartDocking;
    const Scheme* scheme;
};

// Indexed by id minus kFirstLook, so the rows must run from 210 to 218 in order and without gaps.
// Rows 215 to 218 must also follow the order of the Office2007Colour values, because entryFor()
// adds the colour to 215.
constexpr LookEntry kLooks[] = {
    {210, "Windows &2000", LookFamily::Windows2000, Office2007Colour::Blue, false, &kWindows2000},
    {211, "Office &XP", LookFamily::OfficeXP, Office2007Colour::Blue, false, &kOfficeXP},
    {212, "&Windows XP", LookFamily::WindowsXP, Office2007Colour::Blue, false, &kWindowsXP},
    {213, "Office 200&3", LookFamily::Office2003, Office2007Colour::Blue, true, &kOffice2003},
    {214, "Visual Studio.NET 200&5", LookFamily::VisualStudio2005, Office2007Colour::Blue, true, &kVisualStudio2005},
    {215, "&Blue Style", LookFamily::Office2007, Office2007Colour::Blue, true, &kOffice2007Blue},
    {216, "B&lack Style", LookFamily::Office2007, Office2007Colour::Black, true, &kOffice2007Black},
    {217, "&Silver Style", LookFamily::Office2007, Office2007Colour::Silver, true, &kOffice2007Silver},
    {218, "&Aqua Style", LookFamily::Office2007, Office2007Colour::Aqua, true, &kOffice2007Aqua},
};

// Finds a row for any number, so callers need no failure path.
const LookEntry& entryFor(int id, Office2007Colour currentColour)
{
    if (Looks::isLook(id))
        return kLooks[id - Looks::kFirstLook];
    // With Silver current, for example, a number such as 300 gives index 215 - 210 + 2 = 7, which
    // is the row of look 217.
    return kLooks[215 - Looks::kFirstLook + static_cast<int>(currentColour)];
}

// setColor() without a group writes the active, inactive and disabled colours together, so the
// disabled ones have to be set last or they would be overwritten.
QPalette paletteOf(const Scheme& s)
{
    const QColor window(QString::fromLatin1(s.window));
    const QColor button(QString::fromLatin1(s.button));
    // This constructor derives the shades for bevels and shadows from the two colours; the calls
    // below replace only the roles that a scheme names.
    QPalette palette(button, window);
    palette.setColor(QPalette::WindowText, QColor(QString::fromLatin1(s.windowText)));
    palette.setColor(QPalette::Base, QColor(QString::fromLatin1(s.base)));
    palette.setColor(QPalette::AlternateBase, QColor(QString::fromLatin1(s.alternateBase)));
    // Black in every look, since every scheme has a white base, even the one with white window
    // text.
    palette.setColor(QPalette::Text, Qt::black);
    palette.setColor(QPalette::ButtonText, QColor(QString::fromLatin1(s.buttonText)));
    palette.setColor(QPalette::Highlight, QColor(QString::fromLatin1(s.highlight)));
    palette.setColor(QPalette::HighlightedText, QColor(QString::fromLatin1(s.highlightedText)));
    palette.setColor(QPalette::ToolTipBase, QColor(0xff, 0xff, 0xe1));
    palette.setColor(QPalette::ToolTipText, Qt::black);
    // A factor of 160 divides the brightness by 1.6: a window of #d4d0c8 goes from 212 to about
    // 132.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, window.darker(160));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, button.darker(160));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(0x80, 0x80, 0x80));
    return palette;
}

// Builds the sheet for the bars, menus and captions, or an empty string for a scheme without bar
// colours.
QString styleSheetOf(const Scheme& s)
{
    if (s.menuBarTop == nullptr)
        return QString();
    // Runs straight down, as only y changes: for the Office 2003 menu bar it gives stop:0 #c3daf9
    // and stop:1 #9ebffb.
    const auto gradient = [](const char* top, const char* bottom) {
        return QStringLiteral("qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 %1, stop:1 %2)")
            .arg(QString::fromLatin1(top), QString::fromLatin1(bottom));
    };
    QString sheet;
    // The text lies directly on the bar, so it takes the window's text colour and not that of the
    // menus.
    sheet += QStringLiteral("QMenuBar { background: %1; color: %2; }\n")
                 .arg(gradient(s.menuBarTop, s.menuBarBottom), QString::fromLatin1(s.windowText));
    // Transparent, so the bar's gradient shows through behind items that are not selected.
    sheet += QStringLiteral("QMenuBar::item { background: transparent; padding: 3px 8px; }\n");
    sheet += QStringLiteral("QMenuBar::item:selected { background: %1; border: 1px solid %2; color: %3; }\n")
                 .arg(QString::fromLatin1(s.hotItem), QString::fromLatin1(s.hotBorder), QString::fromLatin1(s.hotText));
    sheet += QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; }\n")
                 .arg(QString::fromLatin1(s.menuBackground), QString::fromLatin1(s.menuText),
                      QString::fromLatin1(s.toolBarBorder));
    // Styled menus draw a tick for every mark; the looks keep a dot for a choice of one.
    sheet += QStringLiteral("QMenu::indicator { width: 14px; height: 14px; }\n");
    sheet += QStringLiteral("QMenu::indicator:unchecked { image: none; }\n");
    sheet += QStringLiteral("QMenu::indicator:non-exclusive:checked { image: url(:/res/menu_check.svg); }\n");
    sheet += QStringLiteral("QMenu::indicator:exclusive:checked { image: url(:/res/menu_radio.svg); }\n");
    sheet += QStringLiteral("QMenu::item:selected { background: %1; color: %2; }\n")
                 .arg(QString::fromLatin1(s.hotItem), QString::fromLatin1(s.hotText));
    sheet += QStringLiteral("QToolBar { background: %1; border: 1px solid %2; border-radius: 3px; }\n")
                 .arg(gradient(s.toolBarTop, s.toolBarBottom), QString::fromLatin1(s.toolBarBorder));
    sheet += QStringLiteral("QToolBar QToolButton:hover { background: %1; border: 1px solid %2; }\n")
                 .arg(QString::fromLatin1(s.hotItem), QString::fromLatin1(s.hotBorder));
    sheet += QStringLiteral("QDockWidget::title { background: %1; padding: 3px; }\n")
                 .arg(gradient(s.captionTop, s.captionBottom));
    sheet += QStringLiteral("QDockWidget { color: %1; }\n").arg(QString::fromLatin1(s.captionText));
    sheet += QStringLiteral("QStatusBar { background: %1; color: %2; }\n")
                 .arg(QString::fromLatin1(s.statusBar), QString::fromLatin1(s.statusText));
    // Labels do not inherit a style sheet colour from their parent. Without this rule they would
    // keep the palette's text colour, such as dark blue instead of white in the blue style.
    sheet += QStringLiteral("QStatusBar QLabel { color: %1; }\n").arg(QString::fromLatin1(s.statusText));
    return sheet;
}

// The classic look wants the plain Windows style; Qt builds may leave it out, and Fusion with
// the classic palette stands in then.
QString classicStyleName()
{
    return QStyleFactory::keys().contains(QStringLiteral("Windows"), Qt::CaseInsensitive) ? QStringLiteral("Windows")
                                                                                          : QStringLiteral("Fusion");
}

// Changed only by apply(), and only for an Office 2007 look, so a visit to another family leaves
// it as it was.
Office2007Colour g_office2007Colour = Office2007Colour::Blue;

} // namespace

QString Looks::menuText(int id)
{
    // The range test comes first because the number is used as an index. The text keeps its "&",
    // which marks the shortcut letter in a menu.
    return isLook(id) ? QString::fromLatin1(kLooks[id - kFirstLook].menuText) : QString();
}

LookDescription Looks::describe(int id, Office2007Colour currentColour)
{
    const LookEntry& entry = entryFor(id, currentColour);
    LookDescription look;
    look.id = id;
    look.inRange = isLook(id);
    look.family = entry.family;
    look.colour = entry.colour;
    look.smartDocking = entry.smartDocking;
    look.styleName = entry.family == LookFamily::Windows2000 ? classicStyleName() : QStringLiteral("Fusion");
    look.palette = paletteOf(*entry.scheme);
    look.styleSheet = styleSheetOf(*entry.scheme);
    return look;
}

Office2007Colour Looks::currentOffice2007Colour()
{
    return g_office2007Colour;
}

// For a number outside the range the colour found is the current one, so storing it again changes
// nothing. The returned description is what was applied.
LookDescription Looks::apply(int id, QWidget* frame)
{
    const LookDescription look = describe(id, g_office2007Colour);
    if (look.family == LookFamily::Office2007)
        g_office2007Colour = look.colour;
    // A new style object repolishes every widget; skip that when the style stays.
    if (QApplication::style()->name().compare(look.styleName, Qt::CaseInsensitive) != 0)
        QApplication::setStyle(look.styleName);
    // Needed even when the style stayed, because all looks but the classic one share Fusion and
    // differ in their colours.
    QApplication::setPalette(look.palette);
    // The classic look's empty sheet is set as well, which clears the bar colours of the look
    // before it. Without a frame, only the application's style and palette change.
    if (frame != nullptr)
        frame->setStyleSheet(look.styleSheet);
    return look;
}
