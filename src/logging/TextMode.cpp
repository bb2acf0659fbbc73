/*
 * Turns UTF-16 text into one-byte text-mode output in a single pass, growing the array past its
 * reserve when many escapes are needed.
 */
#include "logging/TextMode.h"

namespace {

void appendEscape(QByteArray& out, char marker, char32_t value, int digits)
{
    out.append('\\');
    out.append(marker);
    // Zero padding keeps escapes at a fixed width: U+1F600 is 1F600 in hex and is stored as
    // \U0001F600.
    out.append(QByteArray::number(static_cast<qulonglong>(value), 16).toUpper().rightJustified(digits, '0'));
}

} // namespace

QByteArray TextMode::encode(const QString& text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\n') {
            out.append("\r\n", 2);
        } else if (c.unicode() <= 0xFF) {
            out.append(static_cast<char>(c.unicode()));
        } else if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            appendEscape(out, 'U', QChar::surrogateToUcs4(c, text.at(i + 1)), 8);
            // The low surrogate went out with its partner, so step over it.
            ++i;
        } else {
            // Includes a surrogate without its partner, which has no code point of its own.
            appendEscape(out, 'u', c.unicode(), 4);
        }
    }
    return out;
}
