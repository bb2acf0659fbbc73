// A stream of device records with arbitrary bytes (stage, state, value, start time, addresses
// and messages up to and past their fields' ends, unterminated) delivered to the device list as
// event 1025 would deliver them: nothing reads past a field, nothing overflows, every row keeps
// its bar and its cells, and the counts never disagree.

#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "FuzzWidgets.h"

#include "core/SettingsStore.h"
#include "engine/DeviceReportEvent.h"
#include "monitor/CListProgress.h"
#include "monitor/CTessellwrightView.h"
#include "session/Station.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <cstring>
#include <memory>

namespace {

class MemorySettings : public SettingsStore {
public:
    QString readText(const QString& section, const QString& key, int) override
    {
        return m_values.value(section + u'/' + key);
    }
    int readNumber(const QString& section, const QString& key, int defaultValue) override
    {
        bool ok = false;
        const int n = m_values.value(section + u'/' + key).toInt(&ok);
        return ok ? n : defaultValue;
    }
    QList<QPair<QString, QString>> readSection(const QString& section) override
    {
        QList<QPair<QString, QString>> entries;
        const QString prefix = section + u'/';
        for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
            if (it.key().startsWith(prefix))
                entries.append({it.key().mid(prefix.size()), it.value()});
        }
        return entries;
    }
    void writeText(const QString& section, const QString& key, const QString& value) override
    {
        m_values.insert(section + u'/' + key, value);
    }

private:
    QHash<QString, QString> m_values;
};

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool done() const { return pos >= size; }
    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    template <typename T> T value()
    {
        T result{};
        const size_t n = std::min(sizeof(T), size - std::min(pos, size));
        std::memcpy(&result, data + pos, n);
        pos += n;
        return result;
    }
};

// A text field: mostly one of a few addresses, so reports meet the rows they belong to; else raw
// units, up to the whole field without a terminator.
void fillField(Reader& in, char16_t* field, size_t capacity)
{
    const uint8_t kind = in.byte();
    std::memset(field, 0, capacity * sizeof(char16_t));
    if (kind < 0xC0) {
        const std::u16string text =
            (kind & 1 ? u"3-1." : u"1-1.") + std::u16string(1, char16_t(u'1' + (kind >> 1) % 8));
        std::copy(text.begin(), text.end(), field);
        return;
    }
    if (kind == 0xFF) {
        const char16_t unit = in.value<char16_t>();
        std::fill(field, field + capacity, unit == 0 ? u'x' : unit);
        return;
    }
    const size_t length = std::min<size_t>(in.byte() * 4u, capacity);
    for (size_t i = 0; i < length && !in.done(); ++i)
        field[i] = in.value<char16_t>();
}

struct Fixture {
    Station station;
    DownloadSession session{station};
    CTessellwrightView view{session, nullptr};
    int logged = 0;
    Fixture()
    {
        view.SetSettingsStore(std::make_unique<MemorySettings>());
        view.SetClock([] { return int64_t(1'700'000'000); });
        view.SetLogSink([this](int, const QString&) { ++logged; });
        view.resize(800, 400);
        // The statistics file goes to the working folder: keep it out of the source tree.
        QDir::setCurrent(QFileInfo(fuzzWorkFile(QStringLiteral("x"))).absolutePath());
        view.OnInitialUpdate();
    }
};

} // namespace

int fuzzDeviceReport(const uint8_t* data, size_t size)
{
    ensureFuzzApplication();
    static Fixture* fixture = new Fixture;
    CTessellwrightView& view = fixture->view;
    view.OnClearView();

    Reader in{data, size};
    auto record = std::make_unique<DeviceStatusRecord>();
    for (int reports = 0; !in.done() && reports < 256; ++reports) {
        const uint8_t stage = in.byte();
        record->stage = stage & 0x80 ? in.value<int32_t>() : stage % 4;
        const uint8_t state = in.byte();
        record->state = state == 0xFF ? in.value<int32_t>() : state == 16 ? 254 : state % 17;
        record->value = in.value<int32_t>();
        record->startTime = in.value<int64_t>();
        record->reservedA = in.value<uint32_t>();
        fillField(in, record->usbAddress, kDeviceAddressUnits);
        fillField(in, record->message, kDeviceMessageUnits);

        DeviceReportEvent event(record->reservedA, *record);
        QCoreApplication::sendEvent(&view, &event);
        if (stage & 0x40)
            QCoreApplication::sendPostedEvents(&view);
    }
    QCoreApplication::sendPostedEvents();
    view.UpdateRows();

    const ResultStatistics& statistics = view.Statistics();
    TW_FUZZ_CHECK(statistics.successCount() <= statistics.downloadCount(), "successes within downloads");
    for (int row = 0; row < view.rowCount(); ++row) {
        for (int column = 0; column < CTessellwrightView::ColumnCount; ++column)
            TW_FUZZ_CHECK(view.item(row, column) != nullptr, "every row has its cells");
        const CListProgress* bar = view.GetBar(row + 1);
        TW_FUZZ_CHECK(bar != nullptr && bar->GetRowIndex() == row, "device n has row n - 1 and its bar");
    }
    TW_FUZZ_CHECK(view.GetBar(view.rowCount() + 1) == nullptr, "no bar without a row");
    return 0;
}
