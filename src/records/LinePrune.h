#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The line database's retention: tessellwright --prune-line-records BEFORE removes every unit
// whose download started before BEFORE, with its lines, and the runs left without a unit. The
// server's triggers take the units' counts with them, so the yield views of what is kept stay
// right. Core logic for the command line; no window.
namespace LinePrune {

inline constexpr char kOption[] = "--prune-line-records";

struct Removed {
    qint64 units = 0;
    qint64 lines = 0;
    qint64 runs = 0;
};

bool isCommand(int argc, char** argv);

// In one transaction: all of it or nothing. False with error set.
bool prune(QSqlDatabase& db, const QDateTime& before, Removed* removed, QString* error);

// arguments are the program's own (the first being the program); lineUrl and passwordFile as the
// station's settings name them. Returns the exit status: 0 done, 1 not done (the reason in err),
// 5 bad arguments (a missing or unreadable date among them: nothing is removed without one).
int command(const QStringList& arguments, const QString& lineUrl, const QString& passwordFile, QString* out,
            QString* err);

} // namespace LinePrune
