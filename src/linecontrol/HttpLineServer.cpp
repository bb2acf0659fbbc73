/*
 * Serves the station to a line controller over HTTP, with JSON answers about its state, slots and
 * finished units, and commands that start, stop, choose a package or bind a serial.
 * GuardedListener bounds the connections and gives each accepted one a RequestGuard, which
 * measures the bytes before Qt's server reads them. handleRequest then checks the peer's
 * allowance, the bearer token and the body size before it looks at the path. State comes from the
 * controller's snapshot, changes go through its command call, and units are read straight from the
 * records database. start must succeed before anything is served.
 */
#include "linecontrol/HttpLineServer.h"

#include "core/OperatorMessages.h"
#include "linecontrol/LineController.h"
#include "logging/CLog.h"
#include "package/RunControl.h"
#include "records/RecordSettings.h"
#include "records/Recorder.h"
#include "session/DownloadSession.h"
#include "session/Station.h"

#include <QCryptographicHash>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QPointer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How long a connection may stay silent before it is closed, so idle clients cannot hold every
// connection the server keeps.
constexpr int kIdleMs = 30000;

// Builds the one shape that errors have here, {"error":{"id":...,"number":...,"text":...}}. The id
// is the message's key and the number its stable number, so a client can tell errors apart without
// reading the text.
QByteArray errorBody(const OperatorMessage& message)
{
    QJsonObject error{{QStringLiteral("id"), QLatin1String(OperatorMessages::entry(message.id).key)},
                      {QStringLiteral("number"), int(OperatorMessages::stableNumber(message.id))},
                      {QStringLiteral("text"), message.text}};
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

// Needed only for answers written by hand in writeRawAndClose; Qt's responder supplies its own
// phrases. A status without a case here goes out as "Internal Server Error", so a new one needs
// its line added.
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 202:
        return "Accepted";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 413:
        return "Payload Too Large";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 503:
        return "Service Unavailable";
    default:
        return "Internal Server Error";
    }
}

// A whole response written straight to a socket the HTTP server has not taken (or no longer may
// read from), closing the connection after it.
void writeRawAndClose(QTcpSocket* socket, int status, const OperatorMessage& message)
{
    // Kept as bytes because Content-Length must count the encoded bytes, not the characters of the
    // text.
    const QByteArray body = errorBody(message);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // Closes only after the bytes still waiting have been written, where abort would drop the
    // answer.
    socket->disconnectFromHost();
}

// Watches one connection's bytes before the HTTP server reads them: the server buffers a whole
// request before anyone may look at it, so a body of any size would be held in memory. The guard
// follows the request boundaries itself (headers, then Content-Length bytes) and refuses a request
// whose headers or body are too large, or whose body has no length, before the server sees it.
class RequestGuard : public QObject {
public:
    // The guard is a child of the socket, so it lives exactly as long as the connection and nobody
    // else has to delete it. The idle timer starts at once, which also closes a connection that
    // never sends a byte.
    explicit RequestGuard(QTcpSocket* socket) : QObject(socket), m_socket(socket)
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(kIdleMs);
        connect(&m_idle, &QTimer::timeout, socket, &QTcpSocket::abort);
        m_idle.start();
        // Connected before the server's own handler, so this one sees each chunk first.
        connect(socket, &QTcpSocket::readyRead, this, &RequestGuard::onReadyRead);
    }

private:
    // Walks through the newly arrived bytes, switching between collecting headers and counting
    // down a body. Example: a chunk of 115 bytes holds headers of 100 bytes, blank line included,
    // that announce 10 body bytes. The first pass moves at to 100 and sets m_nBodyLeft to 10, the
    // second moves at to 110, and the last 5 bytes begin the headers of the next request.
    void onReadyRead()
    {
        m_idle.start();
        // The refusal is already written and the connection is closing, so a client that keeps
        // sending is cut off instead of being read further.
        if (m_bRefused) {
            m_socket->abort();
            return;
        }
        // Peeked, not read, so the bytes stay in the socket for the HTTP server's own handler.
        const QByteArray chunk = m_socket->peek(m_socket->bytesAvailable());
        qsizetype at = 0;
        while (at < chunk.size()) {
            // Body bytes are only counted, never kept. A body may span many chunks, and
            // m_nBodyLeft carries the remainder from one call to the next.
            if (m_nBodyLeft > 0) {
                const qsizetype taken = qMin<qsizetype>(m_nBodyLeft, chunk.size() - at);
                m_nBodyLeft -= taken;
                at += taken;
                continue;
            }
            // Headers: kept until their blank line comes.
            const qsizetype before = m_header.size();
            m_header.append(chunk.constData() + at, chunk.size() - at);
            // Searched in the collected text and not in the chunk, because the blank line can be
            // split between two chunks.
            const qsizetype end = m_header.indexOf("\r\n\r\n");
            if (end < 0) {
                // Checked while the end is still missing, so headers that never finish cannot grow
                // without bound.
                if (m_header.size() > HttpLineServer::kMaxHeaderBytes)
                    return refuse(413, MessageId::LineTooLarge);
                return;
            }
            // Turns the position in m_header into one in the chunk by taking off what earlier
            // chunks had contributed. With 10 bytes kept before and the blank line found at 7, at
            // advances by 7 + 4 - 10 = 1, the single byte of this chunk that completed it.
            at += end + 4 - before;
            // Keeps the line end of the last header, so each header line stands between two line
            // ends and the searches below can rely on both. Lower case makes the header names
            // match however the client wrote them.
            const QByteArray header = m_header.left(end + 2).toLower();
            m_header.clear();
            // The check above covers only headers without an end; this one catches headers that
            // are too long but arrived complete.
            if (end > HttpLineServer::kMaxHeaderBytes)
                return refuse(413, MessageId::LineTooLarge);
            // A chunked body states its size piece by piece, so the guard could not know in
            // advance where the request ends.
            if (header.contains("\r\ntransfer-encoding:"))
                return refuse(400, MessageId::LineBadRequest, QStringLiteral("a body needs a Content-Length"));
            static const QRegularExpression length(QStringLiteral("\r\ncontent-length:[ \t]*([^\r]*)\r\n"));
            // Without a Content-Length the body counts as empty and the next byte is taken as the
            // start of another request.
            const QRegularExpressionMatch match = length.match(QString::fromLatin1(header));
            if (match.hasMatch()) {
                bool ok = false;
                const qint64 bytes = match.captured(1).trimmed().toLongLong(&ok);
                // An empty value, other text or a number too large for 64 bits fails the
                // conversion; a negative one converts but is no length. A body of exactly
                // kMaxBodyBytes still passes the limit that follows.
                if (!ok || bytes < 0)
                    return refuse(400, MessageId::LineBadRequest, QStringLiteral("Content-Length is not a number"));
                if (bytes > HttpLineServer::kMaxBodyBytes)
                    return refuse(413, MessageId::LineTooLarge);
                m_nBodyLeft = bytes;
            }
        }
    }

    // Ends the request with a hand-written answer, since the HTTP server never learns of it. The
    // flag is set first, so later bytes on this connection lead to the abort in onReadyRead.
    void refuse(int status, MessageId id, const QString& argument = QString())
    {
        m_bRefused = true;
        // Nothing of it reaches the server: the bytes are dropped before it reads.
        m_socket->read(m_socket->bytesAvailable());
        writeRawAndClose(m_socket, status, OperatorMessages::message(id, {argument}));
    }

    QTcpSocket* m_socket;
    QByteArray m_header;
    qint64 m_nBodyLeft = 0;
    bool m_bRefused = false;
    QTimer m_idle;
};

// Accepts connections up to a bound, each with a guard; one beyond it is answered 503 and closed.
class GuardedListener : public QTcpServer {
public:
    GuardedListener(int maxConnections, QObject* parent) : QTcpServer(parent), m_nMax(maxConnections) {}

protected:
    // Replaces QTcpServer's own handling so that the bound and the guard apply before the HTTP
    // server gets the socket.
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // Connected before the bound is checked, so a socket turned away with 503 is also deleted
        // once it has closed.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (m_nOpen >= m_nMax) {
            writeRawAndClose(socket, 503, OperatorMessages::message(MessageId::LineTooManyConnections));
            return;
        }
        // Only accepted sockets are counted. The count drops when the socket object is destroyed,
        // not when it disconnects, so a place is free again only after the socket's memory is.
        ++m_nOpen;
        connect(socket, &QObject::destroyed, this, [this] { --m_nOpen; });
        // Must come before addPendingConnection: the guard's slot has to be connected ahead of the
        // HTTP server's, because Qt calls slots in the order they were connected.
        new RequestGuard(socket);
        addPendingConnection(socket);
    }

private:
    int m_nMax;
    int m_nOpen = 0;
};

// Turns one row of the units table into JSON under the column names, except that device_number
// becomes "slot". A database null stays a JSON null for the texts and the attempt, so a client can
// tell an absent value from an empty text or a 0; a null elapsed_ms comes out as 0.
QJsonObject unitJson(const QSqlQuery& query)
{
    QJsonObject unit;
    const QStringList texts{QStringLiteral("unit_serial"),      QStringLiteral("device_id"),
                            QStringLiteral("started"),          QStringLiteral("finished"),
                            QStringLiteral("result"),           QStringLiteral("failure_message"),
                            QStringLiteral("operator"),         QStringLiteral("package_sha256"),
                            QStringLiteral("boot_rom_address"), QStringLiteral("boot_loader_address")};
    unit.insert(QStringLiteral("id"), query.value(QStringLiteral("id")).toLongLong());
    unit.insert(QStringLiteral("slot"), query.value(QStringLiteral("device_number")).toInt());
    for (const QString& name : texts) {
        const QVariant value = query.value(name);
        unit.insert(name, value.isNull() ? QJsonValue() : QJsonValue(value.toString()));
    }
    const QVariant attempt = query.value(QStringLiteral("attempt"));
    unit.insert(QStringLiteral("attempt"), attempt.isNull() ? QJsonValue() : QJsonValue(attempt.toInt()));
    unit.insert(QStringLiteral("elapsed_ms"), query.value(QStringLiteral("elapsed_ms")).toLongLong());
    unit.insert(QStringLiteral("simulated_engine"), query.value(QStringLiteral("simulated_engine")).toInt() != 0);
    return unit;
}

} // namespace

// Keeps only a reference to the controller, which therefore has to outlive the server.
HttpLineServer::HttpLineServer(LineController& controller, QObject* parent)
    : QAbstractHttpServer(parent), m_controller(controller)
{
    setObjectName(QStringLiteral("httpLineServer"));
    // Asked here, on the controller's thread: the requests are served on another.
    Station& station = controller.session().station();
    m_strRecordsPath = RecordSettings::options(station.appFolder(), station.settingsPath()).databasePath;
}

HttpLineServer::~HttpLineServer() = default;

// Returns an empty string on success, otherwise a phrase that start puts into its message beside
// the path. The token is the first line of the file's first 4096 bytes without surrounding blanks,
// so a trailing newline does no harm.
QString HttpLineServer::readToken(const QString& path, QByteArray* token)
{
    if (path.isEmpty())
        return QStringLiteral("([Line_Control] Http_Token_File) is not set");
    // Opened without following a link and without waiting on a FIFO, then judged by what was
    // opened, so nothing can be swapped in between.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return QStringLiteral("cannot be opened");
    QFile file;
    // From a successful open on, the file object owns the descriptor and closes it on each return
    // below; only when open fails must it be closed by hand.
    if (!file.open(descriptor, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        return QStringLiteral("cannot be opened");
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode))
        return QStringLiteral("is not a plain file");
    // The mask 077 covers every permission bit of group and others: mode 600 leaves 0 and passes,
    // mode 640 leaves 040 and is refused.
    if (status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return QStringLiteral("must belong to the station's user and be readable by it alone (chmod 600)");
    *token = file.read(4096).split('\n').value(0).trimmed();
    if (token->isEmpty())
        return QStringLiteral("holds no token");
    return QString();
}

// Gathers the differences of all bytes without stopping at the first, so the loop runs the same
// number of times for any token. An empty expected token matches nothing, not even an empty
// presented one.
bool HttpLineServer::tokensEqual(const QByteArray& presented, const QByteArray& expected)
{
    // Digests of equal length, so neither the length nor the first difference shows in the time.
    const QByteArray a = QCryptographicHash::hash(presented, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(expected, QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0 && !expected.isEmpty();
}

// Reads the token before it opens the port, so the server never listens without one. On failure it
// returns false with *error ready to show.
bool HttpLineServer::start(QString* error)
{
    const LineControlSettings& settings = m_controller.settings();
    if (const QString problem = readToken(settings.httpTokenFile, &m_token); !problem.isEmpty()) {
        *error = OperatorMessages::text(MessageId::LineTokenUnusable, {settings.httpTokenFile, problem});
        return false;
    }
    m_pListener = new GuardedListener(settings.httpMaxConnections, this);
    if (!m_pListener->listen(settings.httpAddress, quint16(settings.httpPort))) {
        *error =
            OperatorMessages::text(MessageId::LineServerFailed,
                                   {QStringLiteral("HTTP"),
                                    QStringLiteral("%1:%2").arg(settings.httpAddress.toString()).arg(settings.httpPort),
                                    m_pListener->errorString()});
        // The message above has already taken the listener's error text. Setting the pointer to
        // null makes port() return 0 after a failed start.
        delete std::exchange(m_pListener, nullptr);
        return false;
    }
    bind(m_pListener);
    m_rateClock.start();
    return true;
}

quint16 HttpLineServer::port() const
{
    return m_pListener ? m_pListener->serverPort() : 0;
}

// Gives each peer address an allowance that refills with time and pays 1 for each request. With a
// rate of 10, a new peer may send 10 requests at once; an eleventh in the same millisecond is
// refused, and 100 ms later 10 * 100 / 1000 = 1 has come back, enough for one more.
bool HttpLineServer::takeRequestToken(const QHostAddress& peer)
{
    const double rate = m_controller.settings().httpRequestsPerSecond;
    const qint64 now = m_rateClock.elapsed();
    // Peers that have not asked for a while are forgotten, so the table stays small.
    constexpr qsizetype kMostPeers = 256;
    if (m_allowances.size() >= kMostPeers) {
        // Forgetting a peer silent for a minute takes nothing from it: any allowance is full again
        // after one second, and a new entry starts full. If nobody is old enough, the whole table
        // is emptied, which keeps it at 256 entries at most.
        m_allowances.removeIf([now](const auto& entry) { return now - entry.value().lastMs > 60000; });
        if (m_allowances.size() >= kMostPeers)
            m_allowances.clear();
    }
    const QString key = peer.toString();
    auto found = m_allowances.find(key);
    if (found == m_allowances.end())
        found = m_allowances.insert(key, {rate, now});
    Allowance& allowance = found.value();
    // The cap at rate keeps a long silence from saving up more than one second's worth of
    // requests.
    allowance.tokens = qMin(rate, allowance.tokens + rate * double(now - allowance.lastMs) / 1000.0);
    allowance.lastMs = now;
    if (allowance.tokens < 1.0)
        return false;
    allowance.tokens -= 1.0;
    return true;
}

// Answers requests for which handleRequest returned false, so the allowance and the token have
// been checked by then. The path is cut to 200 characters to keep the echoed text short.
void HttpLineServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    responder.write(QJsonDocument::fromJson(errorBody(
                        OperatorMessages::message(MessageId::LineNotFound, {request.url().path().left(200)}))),
                    QHttpServerResponder::StatusCode::NotFound);
}

// Every field comes from one snapshot, so the values belong to the same moment even if the station
// changes while the answer is built. The "refusal" object is present only during a fault.
QJsonObject HttpLineServer::status() const
{
    const std::shared_ptr<const LineController::Snapshot> station = m_controller.snapshot();
    QJsonObject records{{QStringLiteral("writing"), station->recordsWriting},
                        {QStringLiteral("reason"), station->recordsReason},
                        {QStringLiteral("waiting"), station->recordsWaiting}};
    QJsonObject answer{
        {QStringLiteral("state"), LineController::stateName(station->stateCode)},
        {QStringLiteral("ready"), station->ready},
        {QStringLiteral("fault"), station->fault},
        {QStringLiteral("package"), station->package},
        {QStringLiteral("package_type"), station->blfPackage ? QStringLiteral("blf") : QStringLiteral("fbf")},
        {QStringLiteral("package_sha256"), station->packageSha256},
        {QStringLiteral("started_by"), station->startedBy},
        {QStringLiteral("passed"), qint64(station->passed)},
        {QStringLiteral("failed"), qint64(station->failed)},
        {QStringLiteral("simulated_engine"), station->simulatedEngine},
        {QStringLiteral("records"), records},
    };
    if (station->fault) {
        const OperatorMessage& refusal = station->refusal;
        answer.insert(QStringLiteral("refusal"),
                      QJsonObject{{QStringLiteral("id"), QLatin1String(OperatorMessages::entry(refusal.id).key)},
                                  {QStringLiteral("number"), int(OperatorMessages::stableNumber(refusal.id))},
                                  {QStringLiteral("text"), refusal.text}});
    }
    return answer;
}

QJsonObject HttpLineServer::slotList() const
{
    const std::shared_ptr<const LineController::Snapshot> station = m_controller.snapshot();
    QJsonArray list;
    for (int number = 1; number <= station->slotCount; ++number) {
        const LineController::Slot slot = station->slot(number);
        // Slots not known are left out, so the list can be shorter than slotCount. Clients must go
        // by the "slot" number, which starts at 1, and not by the position in the list.
        if (!slot.known)
            continue;
        list.append(QJsonObject{{QStringLiteral("slot"), number},
                                {QStringLiteral("state"), int(slot.state)},
                                {QStringLiteral("percent"), slot.percent},
                                {QStringLiteral("busy"), slot.busy},
                                {QStringLiteral("ok"), slot.ok},
                                {QStringLiteral("ng"), slot.ng},
                                {QStringLiteral("address"), slot.address},
                                {QStringLiteral("status"), slot.status}});
    }
    return QJsonObject{{QStringLiteral("slots"), list}};
}

// Lists units that have a result, in the order of their ids, one page at a time. "next" is the id
// of the last unit listed, or the id asked for when there is none, and can be sent back as since.
// The caller must pass an empty *problem, because any text in it at the end counts as failure.
bool HttpLineServer::units(const QString& since, const QString& limitText, QJsonObject* answer, QString* problem) const
{
    int limit = kDefaultUnitLimit;
    if (!limitText.isEmpty()) {
        bool ok = false;
        limit = limitText.toInt(&ok);
        if (!ok || limit < 1) {
            *problem = QStringLiteral("limit must be a whole number from 1");
            return false;
        }
        // A limit that is too high is lowered quietly, while 0, a negative number or other text is
        // refused.
        limit = qMin(limit, kMaxUnitLimit);
    }
    qint64 sinceId = 0;
    QString sinceTime;
    if (!since.isEmpty()) {
        bool isId = false;
        // A whole number is tried first, so a text of digits alone is always an id and never a
        // time. An id excludes the unit it names, while a time includes units finished at exactly
        // that moment.
        sinceId = since.toLongLong(&isId);
        if (!isId) {
            const QDateTime time = QDateTime::fromString(since, Qt::ISODate);
            if (!time.isValid()) {
                *problem = QStringLiteral("since must be a unit id or an ISO 8601 time");
                return false;
            }
            sinceId = 0;
            // Brought to UTC with milliseconds because the query receives it as text: 12:00+02:00
            // is bound as 10:00:00.000Z. A time given without an offset is taken as the station's
            // local time.
            sinceTime = time.toUTC().toString(Qt::ISODateWithMs);
        }
    }
    const QString& path = m_strRecordsPath;
    QJsonArray list;
    qint64 next = sinceId;
    // Without a records file the answer is an empty list, not an error.
    if (!path.isEmpty() && QFile::exists(path)) {
        // Qt keeps database connections in one table by name, and adding a name twice replaces the
        // first, so each call makes up its own.
        const QString name = QStringLiteral("line-units-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            // Reading must not change the records. The timeout lets SQLite wait up to 2000 ms for
            // a lock held by a writer before the query fails.
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
            if (!db.open()) {
                *problem = db.lastError().text();
            } else {
                QSqlQuery query(db);
                // Values are bound, never spliced into the statement.
                query.prepare(QStringLiteral("SELECT * FROM units WHERE id > ? AND result IS NOT NULL%1 ORDER BY id "
                                             "LIMIT ?")
                                  .arg(sinceTime.isEmpty() ? QString() : QStringLiteral(" AND finished >= ?")));
                query.addBindValue(sinceId);
                if (!sinceTime.isEmpty())
                    query.addBindValue(sinceTime);
                query.addBindValue(limit);
                if (!query.exec()) {
                    *problem = query.lastError().text();
                } else {
                    while (query.next()) {
                        list.append(unitJson(query));
                        next = query.value(QStringLiteral("id")).toLongLong();
                    }
                }
            }
        }
        // The inner block has ended by now, so the database and query objects are gone; Qt
        // requires that before a connection is removed.
        QSqlDatabase::removeDatabase(name);
        if (!problem->isEmpty())
            return false;
    }
    *answer = QJsonObject{{QStringLiteral("units"), list}, {QStringLiteral("next"), next}};
    return true;
}

// Returns true once an answer has been written, whether good or bad, and false when no path
// matched, which sends the request to missingHandler. A known path with the wrong method also ends
// there, with 404.
bool HttpLineServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket)
{
    QHttpServerResponder responder = makeResponder(request, socket);
    const auto reply = [&responder](int status, const QJsonObject& body) {
        responder.write(QJsonDocument(body), QHttpServerResponder::StatusCode(status));
    };
    const auto fail = [&responder](int status, const OperatorMessage& message) {
        responder.write(QJsonDocument::fromJson(errorBody(message)), QHttpServerResponder::StatusCode(status));
    };
    // Comes before the token check, so requests with a missing or wrong token use up the peer's
    // allowance too.
    if (!takeRequestToken(request.remoteAddress())) {
        fail(429, OperatorMessages::message(MessageId::LineTooManyRequests));
        return true;
    }
    QByteArray authorization;
    for (const auto& [name, value] : request.headers()) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0)
            authorization = value;
    }
    // A missing header or another scheme gives 401, a wrong token 403. The scheme must be written
    // exactly "Bearer " with its blank, the 7 characters skipped below.
    if (!authorization.startsWith("Bearer ")) {
        fail(401, OperatorMessages::message(MessageId::LineUnauthorized));
        return true;
    }
    if (!tokensEqual(authorization.mid(7).trimmed(), m_token)) {
        fail(403, OperatorMessages::message(MessageId::LineForbidden));
        return true;
    }
    if (request.body().size() > kMaxBodyBytes) {
        fail(413, OperatorMessages::message(MessageId::LineTooLarge));
        return true;
    }

    const QHostAddress peer = request.remoteAddress();
    const QString path = request.url().path();
    const bool get = request.method() == QHttpServerRequest::Method::Get;
    const bool post = request.method() == QHttpServerRequest::Method::Post;
    // Answers a command. A refused one passes on the controller's status and message; an accepted
    // one returns the object given, or the station's current status when none is.
    const auto answer = [&](const LineController::Reply& result, const QJsonObject& taken = {}) {
        if (result.taken())
            reply(result.status, taken.isEmpty() ? status() : taken);
        else
            fail(result.status, result.message);
    };
    // A body, when one is needed, is a JSON object.
    const auto body = [&](QJsonObject* object) {
        QJsonParseError parsed{};
        const QJsonDocument document = QJsonDocument::fromJson(request.body(), &parsed);
        if (parsed.error != QJsonParseError::NoError || !document.isObject()) {
            fail(400, OperatorMessages::message(MessageId::LineBadRequest,
                                                {QStringLiteral("the body is not a JSON object")}));
            return false;
        }
        *object = document.object();
        return true;
    };

    // At most four digits, so the conversion to int below cannot overflow. Whether the slot exists
    // is left to bindSerial.
    static const QRegularExpression serialPath(QStringLiteral("^/api/v1/slots/([0-9]{1,4})/serial$"));
    if (get && path == QLatin1String("/api/v1/status")) {
        reply(200, status());
    } else if (get && path == QLatin1String("/api/v1/slots")) {
        reply(200, slotList());
    } else if (get && path == QLatin1String("/api/v1/units")) {
        const QUrlQuery query = request.query();
        QJsonObject found;
        QString problem;
        if (units(query.queryItemValue(QStringLiteral("since"), QUrl::FullyDecoded),
                  query.queryItemValue(QStringLiteral("limit"), QUrl::FullyDecoded), &found, &problem))
            reply(200, found);
        else
            fail(400, OperatorMessages::message(MessageId::LineBadRequest, {problem}));
    } else if (post && path == QLatin1String("/api/v1/start")) {
        // The commands capture the peer, and further down the name and serial, by value, so they
        // do not depend on this function's variables.
        answer(m_controller.command([peer](LineController& controller) { return controller.start(peer); }));
    } else if (post && path == QLatin1String("/api/v1/stop")) {
        answer(m_controller.command([peer](LineController& controller) { return controller.stop(peer); }));
    } else if (post && path == QLatin1String("/api/v1/package")) {
        QJsonObject object;
        if (!body(&object))
            return true;
        const QJsonValue name = object.value(QStringLiteral("name"));
        const QJsonValue type = object.value(QStringLiteral("type"));
        if (!name.isString() ||
            !(type.isUndefined() || type == QStringLiteral("blf") || type == QStringLiteral("fbf"))) {
            fail(400, OperatorMessages::message(MessageId::LineBadRequest,
                                                {QStringLiteral("name must be a string, type \"blf\" or \"fbf\"")}));
            return true;
        }
        // Left empty when the body names no type, so choosePackage can tell "not given" from blf
        // or fbf. A JSON null does not count as missing and was refused above.
        std::optional<bool> blf;
        if (type.isString())
            blf = type == QStringLiteral("blf");
        answer(m_controller.command([name = name.toString(), blf, peer](LineController& controller) {
            return controller.choosePackage(name, blf, peer);
        }));
    } else if (const QRegularExpressionMatch match = serialPath.match(path); post && match.hasMatch()) {
        QJsonObject object;
        if (!body(&object))
            return true;
        const QJsonValue serial = object.value(QStringLiteral("serial"));
        if (!serial.isString()) {
            fail(400,
                 OperatorMessages::message(MessageId::LineBadRequest, {QStringLiteral("serial must be a string")}));
            return true;
        }
        // Success echoes the slot and the serial instead of the station's status, so the client
        // sees which pair was taken.
        answer(
            m_controller.command([slot = match.captured(1).toInt(), serial = serial.toString(), peer](
                                     LineController& controller) { return controller.bindSerial(slot, serial, peer); }),
            QJsonObject{{QStringLiteral("slot"), match.captured(1).toInt()}, {QStringLiteral("serial"), serial}});
    } else {
        return false;
    }
    return true;
}
