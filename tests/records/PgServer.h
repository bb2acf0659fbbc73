/*
 * Gives a test a throwaway database server and a second connection to look into what was written
 * there. findPrograms() has to come first, since it finds the folder that the later commands run
 * from; then create() makes the data folder and start() brings the server up. LineReader connects
 * through the socket folder and port of a started server. The steps that run a command return
 * false on failure and leave the reason in error(), while findPrograms() returns its reason
 * directly.
 */
#pragma once

// A PostgreSQL server of a test's own: initdb into a temporary folder, listening only on a Unix
// socket in that folder, started and stopped with pg_ctl. Run as the postgres user when the test
// runs as root, since initdb refuses root.

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <pwd.h>
#include <unistd.h>

class PgServer {
public:
    // The short path matters: a Unix socket's path may hold only about a hundred bytes, and the
    // socket file lies in this folder.
    PgServer() : m_dir(QStringLiteral("/tmp/tw-pg-XXXXXX")) {}
    // Runs before the members are destroyed, so the server stops while its folder still exists.
    ~PgServer() { stop(); }

    // Empty when the server's programs are there; otherwise why they are not.
    QString findPrograms()
    {
        // Folders are tried in descending order of name, so 16 comes before 15.
        QStringList folders = QDir(QStringLiteral("/usr/lib/postgresql"))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::Reversed);
        for (QString& folder : folders)
            folder = QStringLiteral("/usr/lib/postgresql/") + folder + QStringLiteral("/bin");
        // The folder of an initdb on the PATH is tried last: section() drops the program's name,
        // turning "/usr/bin/initdb" into "/usr/bin".
        folders << QStandardPaths::findExecutable(QStringLiteral("initdb")).section(QLatin1Char('/'), 0, -2);
        for (const QString& folder : folders) {
            if (QFileInfo(folder + QStringLiteral("/initdb")).isExecutable() &&
                QFileInfo(folder + QStringLiteral("/pg_ctl")).isExecutable()) {
                m_strBin = folder;
                break;
            }
        }
        if (m_strBin.isEmpty())
            return QStringLiteral("the PostgreSQL server programs (initdb, pg_ctl) are not installed");
        // create() and run() rely on this check when they switch to the postgres user.
        if (::geteuid() == 0 && ::getpwnam("postgres") == nullptr)
            return QStringLiteral("running as root, and there is no postgres user to run the server as");
        return QString();
    }

    // initdb; false with the reason in error().
    bool create()
    {
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        if (::geteuid() == 0) {
            // Used without a null check, so findPrograms() must have succeeded before. The folder
            // is open to its owner alone, and the server's user has to own it to work there.
            const passwd* postgres = ::getpwnam("postgres");
            if (::chown(qPrintable(m_dir.path()), postgres->pw_uid, postgres->pw_gid) != 0)
                return fail(QStringLiteral("cannot hand the folder to postgres"));
        }
        // "trust" lets local roles in without a password until authenticateFirst() puts stricter
        // lines in front. The superuser named here is the one that url() and LineReader log in as.
        return run(QStringLiteral("initdb"),
                   {QStringLiteral("-D"), dataDir(), QStringLiteral("-A"), QStringLiteral("trust"),
                    QStringLiteral("-U"), QStringLiteral("tessellwright"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                    QStringLiteral("--locale=C"), QStringLiteral("--no-sync")});
    }

    // "-w" waits until the server is ready, so a test may connect as soon as this returns true.
    // The empty "-h" turns TCP off, and "-l" sends the server's output to a file instead of the
    // pipe that run() reads.
    bool start()
    {
        return run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"), m_dir.filePath(QStringLiteral("server.log")),
                    QStringLiteral("-o"), QStringLiteral("-k %1 -h '' -p %2 -c fsync=off").arg(m_dir.path()).arg(kPort),
                    QStringLiteral("-w"), QStringLiteral("start")});
    }

    // The pid file exists while the server runs; without it there is nothing to stop, so a second
    // call or one before start() returns true. "fast" disconnects open clients instead of waiting
    // for them.
    bool stop()
    {
        if (m_strBin.isEmpty() || !QFileInfo::exists(dataDir() + QStringLiteral("/postmaster.pid")))
            return true;
        return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"),
                                              QStringLiteral("fast"), QStringLiteral("-w"), QStringLiteral("stop")});
    }

    // Puts lines before the others of pg_hba.conf (the first that matches decides) and has the
    // server read it again: a role that must give a password, for instance.
    bool authenticateFirst(const QStringList& lines)
    {
        QFile file(dataDir() + QStringLiteral("/pg_hba.conf"));
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("cannot read pg_hba.conf"));
        // Read in full before the file is opened again, since that empties it. Truncating in place
        // also keeps the file's owner, which matters when root writes it for postgres.
        const QByteArray rest = file.readAll();
        file.close();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return fail(QStringLiteral("cannot write pg_hba.conf"));
        file.write(lines.join(QLatin1Char('\n')).toUtf8() + "\n" + rest);
        file.close();
        // A reload acts on new connections; those already open are not asked again.
        return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dataDir(), QStringLiteral("reload")});
    }

    // The server's own socket file, for a front that forwards to it.
    QString socketPath() const { return m_dir.path() + QStringLiteral("/.s.PGSQL.%1").arg(kPort); }

    // The "host" parameter overrides "localhost" for libpq, and a value starting with a slash is a
    // socket folder. The port still counts, as it is part of the socket file's name.
    QString url() const
    {
        return QStringLiteral("postgresql://tessellwright@localhost:%1/postgres?host=%2").arg(kPort).arg(m_dir.path());
    }
    QString socketFolder() const { return m_dir.path(); }
    int port() const { return kPort; }
    QString error() const { return m_strError; }

private:
    // With TCP off, the number only names the socket file, so servers in different folders can
    // share it.
    static constexpr int kPort = 5439;

    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

    bool fail(const QString& why)
    {
        m_strError = why;
        return false;
    }

    bool run(const QString& program, QStringList arguments)
    {
        QString executable = m_strBin + QLatin1Char('/') + program;
        // As root the command becomes "runuser -u postgres -- <program> ...". The "--" keeps
        // options such as "-D" from being read by runuser itself.
        if (::geteuid() == 0) {
            arguments.prepend(executable);
            arguments = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + arguments;
            executable = QStringLiteral("runuser");
        }
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The postgres user may have no access to the test's own working directory, but it owns
        // this folder.
        process.setWorkingDirectory(m_dir.path());
        process.start(executable, arguments);
        // Allows two minutes. A program that cannot be started also ends here, with no output
        // after "failed: ".
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            return fail(program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll()));
        return true;
    }

    QTemporaryDir m_dir;
    QString m_strBin;
    QString m_strError;
};

// A connection of the test's own to the line database, as its superuser.
class LineReader {
public:
    // Readers alive at the same time need different names, since addDatabase() replaces a
    // connection of the same name.
    explicit LineReader(const PgServer& server, const QString& name = QStringLiteral("line-reader")) : m_strName(name)
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_strName);
        m_db.setHostName(server.socketFolder());
        m_db.setPort(server.port());
        m_db.setUserName(QStringLiteral("tessellwright"));
        m_db.setDatabaseName(QStringLiteral("postgres"));
        m_db.open();
    }
    ~LineReader()
    {
        m_db.close();
        // The member has to let go of the connection before removeDatabase(), which would
        // otherwise warn that it is still in use.
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_strName);
    }
    QSqlDatabase& db() { return m_db; }
    bool exec(const QString& sql)
    {
        QSqlQuery query(m_db);
        if (query.exec(sql))
            return true;
        qWarning() << sql << query.lastError().text();
        return false;
    }
    // A failed query is logged and gives an empty list, the same as a query without rows.
    QList<QVariantList> rows(const QString& sql)
    {
        QList<QVariantList> result;
        QSqlQuery query(m_db);
        if (!query.exec(sql))
            qWarning() << query.lastError().text();
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            result << row;
        }
        return result;
    }

private:
    QString m_strName;
    QSqlDatabase m_db;
};
