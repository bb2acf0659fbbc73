#pragma once

#include <QByteArray>
#include <QString>

// The bytes of a text file written in text mode, as the log and a saved output pane hold them:
// every character up to U+00FF is the single byte of the same value and every line feed is
// stored as CR LF, so a CR LF in the text becomes CR CR LF.
//
// A character above U+00FF has no byte of its own. Rather than cut the text there, it is written
// as an escape: \uXXXX (four upper-case hex digits) for a character of the basic plane and
// \UXXXXXXXX for one beyond it, so 中 is stored as \u4E2D and the rest of the line follows. Text
// that itself holds a backslash, a u and four hex digits reads the same as an escape; keeping
// every other character one byte wide is worth that.
class TextMode {
public:
    static QByteArray encode(const QString& text);
};
