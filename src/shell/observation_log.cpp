/*
 * Keeps observations in one SQLite table through Qt's SQL module and gives them back as structs,
 * as a set of names or as CSV. The file is reached through a named Qt connection: open() registers
 * it, and later calls look it up by the name the object keeps. open() also settles two flags, one
 * for reading and one for writing, which decide whether add(), all() and observed_names() touch
 * the database. So open() has to come first; before it, add() refuses and the readers return
 * nothing.
 */
#include "shell/observation_log.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

// Qt's connection names are shared by the whole process, and adding a name again replaces the
// earlier connection. The counter gives each log its own name, and being atomic it does so for
// logs made on different threads.
std::atomic<int> next_connection{0};

// The false stops Qt from opening a closed connection as a side effect of the lookup. A name that
// was not registered gives an invalid database.
QSqlDatabase database(const std::string& connection) {
    return QSqlDatabase::database(QString::fromStdString(connection), false);
}

// The reason of a failed statement in words.
std::string reason(const QSqlError& error) {
    // The native code arrives as text. Where it is not one of the codes compared here, the wording
    // of the message can still pick the reason; failing both, the message itself is returned.
    const QString native = error.nativeErrorCode();
    const QString text = error.text();
    if (native == "13" || text.contains("full", Qt::CaseInsensitive)) return "the disk is full";
    if (native == "8" || text.contains("readonly", Qt::CaseInsensitive) ||
        text.contains("read-only", Qt::CaseInsensitive))
        return "it is read-only";
    if (native == "11" || native == "26" || text.contains("malformed", Qt::CaseInsensitive) ||
        text.contains("not a database", Qt::CaseInsensitive))
        return "it is damaged (" + text.toStdString() + ")";
    if (native == "5" || native == "6") return "it is in use by another program";
    return text.toStdString();
}

// NaN and infinity are stored as NULL. all() turns NULL into NaN, so an infinity comes back as
// NaN.
QVariant number_or_null(double value) {
    return std::isfinite(value) ? QVariant(value) : QVariant(QMetaType(QMetaType::Double));
}

// 0 (not given) and anything outside 1 to 5 become NULL, which the table's CHECK accepts; a bound
// 0 or 6 would make the whole insert fail.
QVariant scale_or_null(int value) {
    return value >= 1 && value <= 5 ? QVariant(value) : QVariant(QMetaType(QMetaType::Int));
}

// A field is quoted only if it holds a comma, a quote or a line break, and inner quotes are
// doubled: a "b" becomes "a ""b""".
std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

// A value that is not finite leaves the column empty; 12.5 gives 12.50000.
std::string csv_number(double value) {
    if (!std::isfinite(value)) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.5f", value);
    return text;
}

} // namespace

// Only the connection name is made here, such as nebrulo-observations-0; the disk is not touched.
TObservationLog::TObservationLog(std::string path)
    : path_(std::move(path)), connection_("nebrulo-observations-" + std::to_string(next_connection++)) {}

// The inner block destroys the database handle before removeDatabase, since Qt wants no handle
// left in use when a connection is removed. The handle is invalid when open() returned before
// registering the connection.
TObservationLog::~TObservationLog() {
    {
        QSqlDatabase db = database(connection_);
        if (db.isValid()) db.close();
    }
    QSqlDatabase::removeDatabase(QString::fromStdString(connection_));
}

std::string TObservationLog::default_path() {
    return platform::user_data_dir() + platform::path_separator() + "observations.sqlite";
}

bool TObservationLog::open(std::string& error) {
    // Cleared first, so that an early return below leaves the log neither readable nor writable.
    readable_ = writable_ = false;
    const QString file = QString::fromStdString(path_);
    const QFileInfo info(file);
    const std::string head = "The observation log " + path_ + " ";
    if (!info.exists() && !QDir().mkpath(info.absolutePath())) {
        error = head + "cannot be created: its folder cannot be made. Observations are not logged.";
        return false;
    }
    const bool exists = info.exists();
    // The folder counts as well as the file, because SQLite creates its journal beside the
    // database: a writable file in a read-only folder is treated as read-only.
    const bool read_only = exists ? !info.isWritable() || !QFileInfo(info.absolutePath()).isWritable()
                                  : !QFileInfo(info.absolutePath()).isWritable();
    if (!exists && read_only) {
        error = head + "cannot be created: its folder is read-only. Observations are not logged.";
        return false;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", QString::fromStdString(connection_));
    db.setDatabaseName(file);
    // The read-only option keeps SQLite from changing the file. The timeout makes a statement wait
    // up to 2000 milliseconds for another program's lock before it fails.
    db.setConnectOptions(read_only ? "QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"
                                   : "QSQLITE_BUSY_TIMEOUT=2000");
    if (!db.open()) {
        error = head + "cannot be opened: " + reason(db.lastError()) + ". Observations are not logged.";
        return false;
    }
    // SQLite can open a file without reading it, so this check is the first real test of the
    // contents. It has to run before the journal and table statements, which may write. When the
    // check runs but reports problems there is no SQL error, hence the fixed words for that case.
    QSqlQuery q(db);
    // A damaged file is left exactly as it is: nothing is written to it.
    if (!q.exec("PRAGMA quick_check") || !q.next() || q.value(0).toString() != "ok") {
        const std::string why = q.lastError().isValid() ? reason(q.lastError()) : "it is damaged";
        db.close();
        error = head + "cannot be used: " + why +
                ". It is left as it is; observations are not logged until it is "
                "repaired or moved away.";
        return false;
    }
    // The count serves as a test that the table exists and can be read. The result is false even
    // when reading works, so callers have to ask readable() as well.
    if (read_only) {
        readable_ = q.exec("SELECT count(*) FROM observations");
        error = head + "is read-only: the observations in it are shown, new ones are not logged.";
        return false;
    }
    // The synchronous setting belongs to the connection, not the file, so it is set at each
    // opening. AUTOINCREMENT never reuses an id, which lets all() sort by id to get the order of
    // logging.
    if (!q.exec("PRAGMA journal_mode=DELETE") || !q.exec("PRAGMA synchronous=FULL") ||
        !q.exec("CREATE TABLE IF NOT EXISTS observations ("
                "id INTEGER PRIMARY KEY AUTOINCREMENT, object TEXT NOT NULL, utc TEXT NOT NULL, site TEXT, "
                "latitude REAL, longitude REAL, ra REAL, dec REAL, az REAL, alt REAL, notes TEXT, "
                "seeing INTEGER CHECK (seeing BETWEEN 1 AND 5), "
                "transparency INTEGER CHECK (transparency BETWEEN 1 AND 5))")) {
        error = head + "cannot be used: " + reason(q.lastError()) + ". Observations are not logged.";
        // A failed setup can still leave an older table that can be read.
        readable_ = QSqlQuery(db).exec("SELECT count(*) FROM observations");
        return false;
    }
    readable_ = writable_ = true;
    return true;
}

// The id is written to the observation only after the commit, so a failed call leaves the caller's
// struct unchanged.
bool TObservationLog::add(TObservation& o, std::string& error) {
    const std::string head = "The observation of " + o.object + " was not logged: ";
    if (!writable_) {
        error = head + "the observation log " + path_ + " cannot be written.";
        return false;
    }
    QSqlDatabase db = database(connection_);
    if (!db.transaction()) {
        error = head + reason(db.lastError()) + ".";
        return false;
    }
    QSqlQuery q(db);
    // Values are bound by position: the calls below must keep the order of the column list.
    // Binding also keeps quotes in names or notes from being read as SQL.
    q.prepare(
        "INSERT INTO observations (object, utc, site, latitude, longitude, ra, dec, az, alt, notes, seeing, "
        "transparency) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    q.addBindValue(QString::fromStdString(o.object));
    q.addBindValue(QString::fromStdString(o.utc));
    q.addBindValue(QString::fromStdString(o.site));
    q.addBindValue(number_or_null(o.latitude_deg));
    q.addBindValue(number_or_null(o.longitude_deg));
    q.addBindValue(number_or_null(o.ra_deg));
    q.addBindValue(number_or_null(o.dec_deg));
    q.addBindValue(number_or_null(o.az_deg));
    q.addBindValue(number_or_null(o.alt_deg));
    q.addBindValue(QString::fromStdString(o.notes));
    q.addBindValue(scale_or_null(o.seeing));
    q.addBindValue(scale_or_null(o.transparency));
    if (!q.exec()) {
        // The reason is taken before the rollback, so that it describes the failed insert.
        error = head + reason(q.lastError()) + ".";
        db.rollback();
        return false;
    }
    const int64_t id = q.lastInsertId().toLongLong();
    // A full disk may show only here, when the changed pages reach the file.
    if (!db.commit()) {
        error = head + reason(db.lastError()) + ".";
        db.rollback();
        return false;
    }
    o.id = id;
    return true;
}

// A log that is not readable gives an empty result without an error; only a failed query sets one,
// and only if the caller passed a string.
std::vector<TObservation> TObservationLog::all(std::string* error) const {
    std::vector<TObservation> out;
    if (!readable_) return out;
    QSqlQuery q(database(connection_));
    if (!q.exec("SELECT id, object, utc, site, latitude, longitude, ra, dec, az, alt, notes, seeing, "
                "transparency "
                "FROM observations ORDER BY id")) {
        if (error)
            *error = "The observation log " + path_ + " cannot be read: " + reason(q.lastError()) + ".";
        return out;
    }
    // NULL converted directly would become 0, which is a valid coordinate, so it is tested first.
    auto number = [&](int column) { return q.value(column).isNull() ? NAN : q.value(column).toDouble(); };
    while (q.next()) {
        TObservation o;
        o.id = q.value(0).toLongLong();
        o.object = q.value(1).toString().toStdString();
        o.utc = q.value(2).toString().toStdString();
        o.site = q.value(3).toString().toStdString();
        o.latitude_deg = number(4);
        o.longitude_deg = number(5);
        o.ra_deg = number(6);
        o.dec_deg = number(7);
        o.az_deg = number(8);
        o.alt_deg = number(9);
        o.notes = q.value(10).toString().toStdString();
        o.seeing = q.value(11).isNull() ? 0 : q.value(11).toInt();
        o.transparency = q.value(12).isNull() ? 0 : q.value(12).toInt();
        out.push_back(std::move(o));
    }
    return out;
}

// Names are compared exactly, so M31 and m31 count as two. A failed query gives an empty set.
std::set<std::string> TObservationLog::observed_names() const {
    std::set<std::string> names;
    if (!readable_) return names;
    QSqlQuery q(database(connection_));
    if (q.exec("SELECT DISTINCT object FROM observations"))
        while (q.next())
            names.insert(q.value(0).toString().toStdString());
    return names;
}

bool TObservationLog::export_csv(const std::string& file, std::string& error) const {
    std::string read_error;
    // Rows are read before the target is opened, so a read failure leaves an existing file alone.
    const std::vector<TObservation> rows = all(&read_error);
    if (!read_error.empty()) {
        error = read_error;
        return false;
    }
    QSaveFile out(QString::fromStdString(file));
    if (!out.open(QIODevice::WriteOnly)) {
        error = "The log cannot be exported to " + file + ": " + out.errorString().toStdString() + ".";
        return false;
    }
    // Notes come last here, unlike in the table; the header and the row expression below must
    // change together.
    std::string text = "id,object,utc,site,latitude,longitude,ra,dec,az,alt,seeing,transparency,notes\n";
    for (const TObservation& o : rows) {
        text += std::to_string(o.id) + "," + csv_field(o.object) + "," + csv_field(o.utc) + "," +
                csv_field(o.site) + "," + csv_number(o.latitude_deg) + "," + csv_number(o.longitude_deg) +
                "," + csv_number(o.ra_deg) + "," + csv_number(o.dec_deg) + "," + csv_number(o.az_deg) + "," +
                csv_number(o.alt_deg) + "," + (o.seeing ? std::to_string(o.seeing) : "") + "," +
                (o.transparency ? std::to_string(o.transparency) : "") + "," + csv_field(o.notes) + "\n";
    }
    // A short write skips the commit, and without the commit QSaveFile leaves the earlier file in
    // place.
    if (out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) ||
        !out.commit()) {
        error = "The log cannot be exported to " + file + ": " + out.errorString().toStdString() + ".";
        return false;
    }
    return true;
}

// Needs an open connection. SQLite does not set the limit below the pages already in use.
void TObservationLog::limit_pages_for_test(int pages) {
    QSqlQuery q(database(connection_));
    q.exec(QString("PRAGMA max_page_count=%1").arg(pages));
}
