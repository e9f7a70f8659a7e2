// The record store against a real SQLite file and a real PostgreSQL server
// (the throwaway cluster of pgcluster.sh); each table runs on both.
// Started as "tst_store --reserve ADDRESS" it is one of the stations of the
// concurrency test instead: it takes its numbers and prints them.

#include "recordstore.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

Q_DECLARE_METATYPE(JobFilter)

namespace {

const QString Pool = QStringLiteral("boardA");
constexpr int Stations = 4, Each = 25, First = 500;

// Runs a statement on the database at address, past the store; the error, if any.
QString Direct(const QString &addressText, const QString &statement)
{
    const StoreAddress address = ParseStoreAddress(addressText).value;
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(address.kind == StoreAddress::Sqlite ? "QSQLITE" : "QPSQL", "direct");
        db.setDatabaseName(address.kind == StoreAddress::Sqlite ? address.file : address.database);
        db.setHostName(address.host);
        db.setPort(address.port);
        db.setUserName(address.user);
        QSqlQuery query(db);
        if (!db.open() || !query.exec(statement))
            error = db.lastError().text() + query.lastError().text();
    }
    QSqlDatabase::removeDatabase("direct");
    return error;
}

// The address of a new, empty database; the SQLite one in a folder that
// does not exist yet. A PostgreSQL one that could not be made fails to open.
QString Fresh(const QString &backend)
{
    static QTemporaryDir dir;
    static int count = 0;
    if (backend == QLatin1String("sqlite"))
        return QStringLiteral("sqlite:%1/%2/records.db").arg(dir.path()).arg(++count);
    QFile port(qEnvironmentVariable("TAMRIVO_TEST_PG") + "/port");
    port.open(QIODevice::ReadOnly);
    const QString server = QStringLiteral("postgresql://tamrivo@127.0.0.1:%1/").arg(QString(port.readAll()).trimmed());
    // Named by process too: other tests share the server.
    const QString name = QStringLiteral("store_%1_%2").arg(QCoreApplication::applicationPid()).arg(++count);
    Direct(server + "postgres", "CREATE DATABASE " + name);
    return server + name;
}

QString Open(RecordStore &store, const QString &address)
{
    const StoreResult<StoreAddress> parsed = ParseStoreAddress(address);
    return parsed.Ok() ? store.Open(parsed.value).error : parsed.error;
}

// A job that ended at time; its other fields told apart by tag, so that a
// column read into the wrong field shows.
JobRecord Job(const QString &tag, const char *time, const QString &station, const QString &pool, qint64 serial,
              const QString &result, std::optional<quint32> address = std::nullopt, qint64 replaced = -1)
{
    const int n = tag.at(0).unicode();
    return {QDateTime::fromString(time, Qt::ISODateWithMs), station, "tty" + tag, "/dev/serial/by-path/" + tag,
            "1." + tag, "write", tag, "sha-" + tag, "crc-" + tag, pool, serial, n % 2 == 1, replaced, result, n,
            "pass-" + tag, address, n / 8.0, qint64(n) << 32, n + 1, n + 2, n + 3, QString()};
}

// The same row for each database.
template <typename... Values>
void BothRows(const char *name, const Values &...values)
{
    for (const char *backend : {"sqlite", "postgresql"})
        ((QTest::addRow("%s: %s", backend, name) << QString(backend)) << ... << values);
}

// One station of the concurrency test.
int ReserveMany(const QString &address)
{
    RecordStore store;
    QString error = Open(store, address);
    for (int i = 0; error.isEmpty() && i < Each; ++i) {
        const StoreResult<qint64> reserved = store.Reserve(Pool, First, "station", "tty", QString());
        error = reserved.error;
        std::printf("%lld\n", static_cast<long long>(reserved.value));
    }
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return error.isEmpty() ? 0 : 1;
}

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        if (QByteArray(QTest::currentDataTag()).startsWith("postgresql: ") && qEnvironmentVariableIsEmpty("TAMRIVO_TEST_PG"))
            QSKIP("no PostgreSQL server (ctest starts one)");
    }

    void parseAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed");   // or, for a refused text, words of the error
        for (const auto &[text, parsed] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"sqlite:records.db", "sqlite records.db"},
                 {"postgresql://db.example/production", "pg @db.example:-1/production"},
                 {"postgres://alice@10.0.0.5:6543/line2", "pg alice@10.0.0.5:6543/line2"},
                 {"postgresql://[::1]:5433/records", "pg @::1:5433/records"},
                 {"sqlite:", "no file"},
                 {"postgresql://db.example", "no database"},
                 {"postgresql://db.example/production?sslmode=require", "not a database name"},
                 {"postgresql://alice@db.example:0/production", "not a port"},
                 {"postgresql://db.example:65536/production", "not a port"},
                 {"postgresql:///production", "no host"},
                 {"mysql://alice:s3cret@db.example/production", "expected sqlite:FILE"}})
            QTest::newRow(text) << QString(text) << QString(parsed);
        // A password is refused whatever characters it holds.
        for (const char *mark : {"", "/", "@", ":", "?", "#", "%40"})
            QTest::addRow("password with '%s'", mark)
                << QStringLiteral("postgresql://alice:s3cret%1s3cret@db.example/production").arg(mark) << "PGPASSWORD or ~/.pgpass";
    }
    void parseAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const StoreResult<StoreAddress> result = ParseStoreAddress(text);
        const StoreAddress &a = result.value;
        const QString shown = !result.Ok() ? result.error : a.kind == StoreAddress::Sqlite ? "sqlite " + a.file
            : QStringLiteral("pg %1@%2:%3/%4").arg(a.user, a.host).arg(a.port).arg(a.database);
        // A refusal never repeats a user, let alone a password: the logs keep it.
        QVERIFY2(result.Ok() ? shown == parsed : shown.contains(parsed) && !shown.contains("s3cret") && !shown.contains("alice"),
                 qPrintable(shown));
    }

    // Steps "WHAT=EXPECTED", EXPECTED "refused" when the store fails, "denied" when what it holds forbids the step,
    // else "ok" or what the step shows: "reserve [from FIRST[-LAST]]=N" (first 1 unless told), each for a job of
    // its own; "again=N" (the last reservation's job asks again); "finish N STATE" (the step's words are its job);
    // "settle N STATE"; "claim N [here]" (from another station, or
    // where the numbers are reserved); "state N=STATE|none";
    // "unsettled=N:STATE:STATION ..."; "known N ...=N:STATE ..." (those
    // numbers and the ones reserved where reserve takes them), "void N ..."
    // (from there, then known); "newer" (the schema a version ahead,
    // then the store opens it again); "nojobs" (the jobs table gone, so that
    // recording a job fails); "first" (the store taken back to the first
    // schema, then opened again); "jobs=CRC:WRITTEN:SKIPPED ..." (the newer
    // fields of every job).
    void reserveAndSettle_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("steps");
        BothRows("a new pool counts up from its first, kept",
                 "reserve from 1000=1000; reserve=1001; state 1001=reserved; state 1002=none");
        BothRows("a freed number comes back, lowest first", "reserve=1; reserve=2; reserve=3; finish 3 free=ok; "
                 "finish 1 free=ok; state 1=free; reserve=1; reserve=3; reserve=4");
        BothRows("rework needs a number on a board; void never comes back", "reserve=1; reserve=2; finish 1 void=ok; "
                 "finish 2 free=ok; claim 1=no; claim 2=no; claim 5=no; state 5=none; reserve=2; reserve=3");
        BothRows("a held or committed number stays with its board", "reserve=1; finish 1 held=ok; reserve=2; "
                 "unsettled=1:held:st1 2:reserved:st1; claim 1=ok; unsettled=1:reserved:st2 2:reserved:st1; "
                 "finish 1 committed=ok; unsettled=2:reserved:st1; claim 1=ok; state 1=reserved; reserve=3");
        BothRows("a number in doubt is never handed out; a board that carries it keeps it at any socket", "reserve=1; "
                 "reserve=2; finish 2 free=ok; unsettled=1:reserved:st1; reserve=2; reserve=3; claim 1=ok; "
                 "unsettled=1:reserved:st2 2:reserved:st1 3:reserved:st1");
        // Reserved at another socket, the number may be on its way to a board there right now.
        BothRows("void takes held numbers and this socket's in doubt, nothing else", "reserve=1; reserve=2; reserve=3; "
                 "reserve=4; finish 2 held=ok; finish 3 committed=ok; claim 4=ok; known 2 3 9=1:reserved 2:held 3:committed; "
                 "void 2 3 4 5=1:reserved 2:void 3:committed 4:reserved; known=1:reserved; void 1=1:void; reserve=5");
        BothRows("only a reserved number is settled", "reserve=1; finish 1 committed=ok; finish 1 free=refused; "
                 "state 1=committed; finish 7 committed=refused; state 7=none; reserve=2");
        BothRows("a job that cannot be recorded leaves its number in doubt",
                 "reserve=1; nojobs=ok; finish 1 committed=refused; state 1=reserved");
        BothRows("a newer schema is refused", "reserve=1; newer=refused; reserve=refused");
        BothRows("a pool stops at its last number and keeps the range it was made with", "reserve from 5-6=5; "
                 "reserve from 1=6; reserve=denied; finish 6 free=ok; reserve from 1-9=6");
        BothRows("only a held number or one in doubt is settled by hand", "reserve=1; reserve=2; reserve=3; "
                 "finish 1 held=ok; settle 1 free=ok; settle 2 committed=ok; settle 3 void=ok; settle 1 void=denied; "
                 "settle 2 free=denied; settle 9 free=denied; state 2=committed; state 3=void; reserve=1; reserve=4");
        BothRows("a store of the first schema is brought up to date, its jobs kept", "reserve=1; finish 1 committed=ok; "
                 "first=ok; reserve=2; finish 2 committed=ok; jobs=:0:0 crc-fw:104:105");
        // Their answers lost with the connection, a reservation and a record are asked for again.
        BothRows("a job reserves one number and is recorded once", "reserve=1; again=1; reserve=2; finish 1 committed=ok; "
                 "finish 1 committed=ok; finish -1 committed=ok; finish -1 committed=ok; state 1=committed; "
                 "jobs=crc-fw:104:105 crc-fw:104:105");
    }
    void reserveAndSettle()
    {
        QFETCH(QString, backend);
        QFETCH(QString, steps);
        const QString address = Fresh(backend);
        RecordStore store;
        QCOMPARE(Open(store, address), QString());
        const QMap<QString, SerialState> states{{"committed", SerialState::Committed}, {"free", SerialState::Free},
                                                {"void", SerialState::Void}, {"held", SerialState::Held}};
        int reserving = 0;
        for (const QString &step : steps.split("; ")) {
            const QString what = step.section('=', 0, 0);
            const QStringList words = what.split(' ');
            const qint64 serial = words.value(1).toLongLong();
            QString error, got = "ok";
            bool denied = false;
            if (words[0] == "newer" || words[0] == "nojobs")
                QCOMPARE(Direct(address, words[0] == "newer" ? "UPDATE schema_version SET version = version + 1"
                                                             : "DROP TABLE jobs"), QString());
            if (words[0] == "first") {
                error += Direct(address, "DROP INDEX jobs_by_id");
                error += Direct(address, "DROP TABLE settlements");
                error += Direct(address, "ALTER TABLE serials DROP COLUMN job");
                error += Direct(address, "ALTER TABLE pools DROP COLUMN last_serial");
                error += Direct(address, "ALTER TABLE pools DROP COLUMN first_serial");
                for (const char *column : {"crc32", "pages_written", "pages_skipped", "job_id", "replaced"})
                    error += Direct(address, QStringLiteral("ALTER TABLE jobs DROP COLUMN %1").arg(column));
                error += Direct(address, "UPDATE schema_version SET version = 1");
            }
            if (words[0] == "newer" || words[0] == "first") {
                error += Open(store, address);
            } else if (words[0] == "jobs") {
                QStringList jobs;
                for (const JobRecord &job : store.Jobs({}).value)
                    jobs << QStringLiteral("%1:%2:%3").arg(job.crc32).arg(job.pagesWritten).arg(job.pagesSkipped);
                got = jobs.join(' ');
            } else if (words[0] == "reserve" || words[0] == "again") {
                reserving += words[0] == "reserve";
                const QStringList range = words.value(2, "1").split('-') << QString();
                const StoreResult<qint64> reserved = store.Reserve(Pool, PoolRange(range[0].toLongLong(), range[1].isEmpty()
                    ? std::nullopt : std::optional(range[1].toLongLong())), "st1", "ttyUSB0", QString::number(reserving));
                std::tie(got, error, denied) = std::tuple(QString::number(reserved.value), reserved.error, reserved.refused);
            } else if (words[0] == "settle") {
                const StoreResult<SerialState> settled = store.Settle({{}, Pool, serial, {}, states[words[2]], "sup", "why", "st3"});
                std::tie(error, denied) = std::pair(settled.error, settled.refused);
            } else if (words[0] == "finish") {
                JobRecord job = Job("fw", "2026-03-01T10:00:00.000Z", "st1", Pool, serial, "ok");
                job.jobId = what;
                error = store.Finish(job, states[words[2]]).error;
            } else if (words[0] == "claim") {
                const bool here = words.value(2) == "here";     // where the numbers are reserved
                const StoreResult<bool> claim = store.ClaimForRework(Pool, serial, here ? "st1" : "st2", here ? "ttyUSB0" : "ttyUSB1");
                std::tie(got, error) = std::pair(claim.value ? "ok" : "no", claim.error);
            } else if (words[0] == "state") {
                const StoreResult<std::optional<SerialState>> state = store.StateOf(Pool, serial);
                std::tie(got, error) = std::pair(state.value ? SerialStateName(*state.value) : "none", state.error);
            } else if (words[0] == "known" || words[0] == "void") {
                QVector<qint64> numbers;
                for (const QString &word : words.mid(1))
                    numbers << word.toLongLong();
                if (words[0] == "void")
                    error = store.VoidUnsettled(Pool, numbers, "st1", "ttyUSB0").error;
                QStringList found;
                for (const SerialEntry &entry : store.Known(Pool, numbers, "st1", "ttyUSB0").value)
                    found << QStringLiteral("%1:%2").arg(entry.serial).arg(SerialStateName(entry.state));
                got = found.join(' ');
            } else if (words[0] == "unsettled") {
                QStringList entries;
                for (const SerialEntry &entry : store.Unsettled({Pool, {}, {}, {}}).value)
                    entries << QStringLiteral("%1:%2:%3").arg(entry.serial).arg(SerialStateName(entry.state), entry.station);
                got = entries.join(' ');
            }
            got = error.isEmpty() ? got : denied ? "denied" : "refused";
            QVERIFY2(what + '=' + got == step, qPrintable(QStringLiteral("%1: got %2 %3").arg(step, got, error)));
        }
    }

    // Separate processes, each with its own connection, as stations are.
    // A new database, so that they also race to make the schema.
    void concurrentReserve_data()
    {
        QTest::addColumn<QString>("backend");
        BothRows("four stations");
    }
    void concurrentReserve()
    {
        QFETCH(QString, backend);
        const QString address = Fresh(backend);
        QProcess stations[Stations];
        for (QProcess &station : stations)
            station.start(QCoreApplication::applicationFilePath(), {"--reserve", address});
        QList<qint64> numbers, expected;
        for (QProcess &station : stations) {
            QVERIFY(station.waitForFinished(60000));
            QVERIFY2(station.exitCode() == 0, station.readAllStandardError().constData());
            for (const QByteArray &line : station.readAllStandardOutput().trimmed().split('\n'))
                numbers << line.toLongLong();
        }
        std::sort(numbers.begin(), numbers.end());
        for (int i = 0; i < Stations * Each; ++i)
            expected << First + i;
        QCOMPARE(numbers, expected);
    }

    // Six jobs, recorded in the order f c d a e b, not the order they ended;
    // each comes back with every field as recorded, its time as the instant.
    void jobs_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<JobFilter>("filter");
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<QString>("counts");
        BothRows("every job, in the order they ended", JobFilter{}, "d a b c e f", "mismatch=1 no-answer=1 ok=3 port=1");
        BothRows("one board's history, and the job that gave it another number", JobFilter{"p", 2, {}, {}}, "a c",
                 "mismatch=1 ok=1");
        BothRows("a UTC day, midnight to midnight", JobFilter{{}, {}, QDate(2026, 3, 2), {}}, "b c e", "ok=2 port=1");
        BothRows("a station", JobFilter{{}, {}, {}, "B"}, "d c e", "no-answer=1 ok=1 port=1");
        // A local day runs across UTC days: a's time included, f's not.
        JobFilter span{{}, {}, {}, "A"};
        span.from = QDateTime::fromString("2026-03-01T23:59:59.999Z", Qt::ISODateWithMs);
        span.until = QDateTime::fromString("2026-03-03T00:00:00.000Z", Qt::ISODateWithMs);
        BothRows("a station's span of time, its first instant in, its last out", span, "a b", "mismatch=1 ok=1");
        JobFilter newest;
        newest.newest = 2;
        BothRows("the newest two, in the order they ended; counts of all", newest, "e f",
                 "mismatch=1 no-answer=1 ok=3 port=1");
    }
    void jobs()
    {
        QFETCH(QString, backend);
        QFETCH(JobFilter, filter);
        QFETCH(QString, jobs);
        QFETCH(QString, counts);
        RecordStore store;
        QCOMPARE(Open(store, Fresh(backend)), QString());
        // Addresses: none, zero (not none) and the top one, past a 32-bit
        // signed column. e ended on the 2nd in UTC, the 3rd in its own time.
        const QVector<JobRecord> recorded{Job("f", "2026-03-03T00:00:00.000Z", "A", "q", 2, "ok"),
                                          Job("c", "2026-03-02T08:00:00.500Z", "B", "p", 1, "ok", 0xffffffff, 2),
                                          Job("d", "2026-03-01T10:00:00.000Z", "B", "", -1, "no-answer", 0),
                                          Job("a", "2026-03-01T23:59:59.999Z", "A", "p", 2, "mismatch", 0x08000400),
                                          Job("e", "2026-03-03T01:59:59.999+02:00", "B", "", -1, "port"),
                                          Job("b", "2026-03-02T00:00:00.000Z", "A", "", -1, "ok")};
        QString errors;
        for (const char *pool : {"p", "p", "q", "q"})   // p 1 and 2, q 1 and 2
            errors += store.Reserve(pool, 1, "A", "tty", QString()).error;
        for (const JobRecord &job : recorded)
            errors += store.Finish(job, SerialState::Committed).error;
        QCOMPARE(errors, QString());
        const StoreResult<QVector<JobRecord>> found = store.Jobs(filter);
        const StoreResult<QVector<QPair<QString, int>>> counted = store.CountByClass(filter);
        QCOMPARE(found.error + counted.error, QString());
        auto fields = [](const JobRecord &r) {
            return QStringList{r.time.toUTC().toString(Qt::ISODateWithMs), r.station, r.port, r.portPath, r.version,
                               r.command, r.image, r.sha256, r.pool, QString::number(r.serial), QString::number(r.rework),
                               r.resultClass, QString::number(r.exitCode), r.pass,
                               r.address ? QString::number(*r.address) : "none", QString::number(r.seconds),
                               QString::number(r.bytesWritten), QString::number(r.pagesErased), r.crc32,
                               QString::number(r.pagesWritten), QString::number(r.pagesSkipped),
                               QString::number(r.replaced)}.join(' ');
        };
        QStringList got, expected, perClass;
        for (const JobRecord &job : found.value)
            got << fields(job);
        for (const QString &tag : jobs.split(' '))
            expected << fields(*std::find_if(recorded.begin(), recorded.end(), [&](auto &r) { return r.image == tag; }));
        for (const auto &[resultClass, count] : counted.value)
            perClass << QStringLiteral("%1=%2").arg(resultClass).arg(count);
        QCOMPARE(got, expected);
        QCOMPARE(perClass.join(' '), counts);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == "--reserve")
        return ReserveMany(app.arguments().value(2));
    TestStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
