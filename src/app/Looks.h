#pragma once

#include <QPalette>
#include <QString>

class QWidget;

// The four colour styles of the Office 2007 look.
enum class Office2007Colour { Blue, Black, Silver, Aqua };

// The families of looks the operator can choose from.
enum class LookFamily { Windows2000, OfficeXP, WindowsXP, Office2003, VisualStudio2005, Office2007 };

// Everything that makes one look: the Qt style underneath, its palette and the style sheet that
// gives the bars and pane captions their own colours.
struct LookDescription {
    int id = 0;
    bool inRange = false;
    LookFamily family = LookFamily::Office2007;
    Office2007Colour colour = Office2007Colour::Blue;
    // Docking markers in the newer looks; the classic ones drag panes plainly.
    bool smartDocking = false;
    QString styleName;
    QPalette palette;
    QString styleSheet;
};

// The nine looks, commands 210 to 218 of View > Application Look. Plain values, so each look
// can be checked without a window; apply() is the one place that touches the application.
class Looks {
public:
    static constexpr int kFirstLook = 210;
    static constexpr int kLastLook = 218;
    static constexpr int kDefaultLook = 214;

    static bool isLook(int id) { return id >= kFirstLook && id <= kLastLook; }
    // The menu text of a look command; empty for any other number.
    static QString menuText(int id);
    // A number outside the range (only an edited profile gives one) is the Office 2007 look in
    // whatever colour that look has at the moment.
    static LookDescription describe(int id, Office2007Colour currentColour);

    // The colour the Office 2007 look has now: the last one applied, blue before any. It belongs
    // to the process, as the application's style does.
    static Office2007Colour currentOffice2007Colour();
    // Sets the application's style and palette and the frame's style sheet.
    static LookDescription apply(int id, QWidget* frame);
};
