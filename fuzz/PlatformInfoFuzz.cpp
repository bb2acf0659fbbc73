// A package's "PlatformInfo.ini" with arbitrary bytes, read and then sent to the work-information
// view as event 1027: the reader never keeps a line of kLineLimit characters or more nor anything
// after it, every pair is trimmed and split at its first "=", and the view shows exactly the pairs
// read, with nothing left over from the file before.

#include "FuzzCheck.h"
#include "FuzzTargets.h"
#include "FuzzWidgets.h"

#include "core/WorkInfoRules.h"
#include "session/Station.h"
#include "workinfo/CGridCtrl.h"
#include "workinfo/CWorkInfoView.h"
#include "workinfo/PlatformInfoFile.h"
#include "workinfo/WorkInfoEvents.h"

#include <QCoreApplication>
#include <QFile>

namespace {

struct Fixture {
    Station station;
    CWorkInfoView view{station};
    Fixture()
    {
        view.resize(300, 600);
        view.OnInitialUpdate();
    }
};

bool trimmed(const QString& text)
{
    return text == text.trimmed();
}

} // namespace

int fuzzPlatformInfo(const uint8_t* data, size_t size)
{
    ensureFuzzApplication();
    static Fixture* fixture = new Fixture;

    const QString path = fuzzWorkFile(QStringLiteral("PlatformInfo.ini"));
    {
        QFile file(path);
        TW_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "work file");
        TW_FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), qint64(size)) == qint64(size), "work file");
    }

    const QList<PlatformInfoPair> pairs = PlatformInfoFile::read(path);
    // A pair needs an "=" and its own line shorter than the limit.
    TW_FUZZ_CHECK(
        pairs.size() <=
            qsizetype(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)).count('=')),
        "no pair without an equals sign");
    for (const PlatformInfoPair& pair : pairs) {
        TW_FUZZ_CHECK(!pair.key.contains(u'='), "split at the first equals sign");
        TW_FUZZ_CHECK(pair.key.size() + pair.value.size() < PlatformInfoFile::kLineLimit, "long lines are dropped");
        TW_FUZZ_CHECK(trimmed(pair.key) && trimmed(pair.value), "both sides trimmed");
        TW_FUZZ_CHECK(!pair.key.contains(u'\n') && !pair.value.contains(u'\n'), "one line per pair");
    }

    PlatformInfoEvent event(path);
    QCoreApplication::sendEvent(&fixture->view, &event);
    const CGridCtrl* grid = fixture->view.findChild<CGridCtrl*>();
    TW_FUZZ_CHECK(grid != nullptr, "the view has its grid");
    for (int i = 0; i < pairs.size(); ++i) {
        const int row = WorkInfoRules::kFirstInfoRow + i;
        TW_FUZZ_CHECK(grid->GetItemText(row, 0) == pairs.at(i).key, "the key is shown");
        TW_FUZZ_CHECK(grid->GetItemText(row, 1) == pairs.at(i).value, "the value is shown");
    }
    const int after = WorkInfoRules::kFirstInfoRow + int(pairs.size());
    if (after < grid->GetRowCount()) {
        TW_FUZZ_CHECK(grid->GetItemText(after, 0).isEmpty() && grid->GetItemText(after, 1).isEmpty(),
                      "nothing left of the last file");
    }
    return 0;
}
