// The record store against a real SQLite file and a real PostgreSQL server
// (the throwaway cluster of pgcluster.sh); each table runs on both.
// Started as "tst_store --reserve ADDRESS POOL FIRST COUNT" it is one of the
// stations of the concurrency test instead.

#include "recordstore.h"

#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

const QString Pool = QStringLiteral("boardA");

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
// does not exist yet.
QString Fresh(const QString &backend)
{
    static QTemporaryDir dir;
    static int count = 0;
    ++count;
    if (backend == QLatin1String("sqlite"))
        return QStringLiteral("sqlite:%1/%2/records.db").arg(dir.path()).arg(count);
    QFile port(qEnvironmentVariable("TAMRIVO_TEST_PG") + "/port");
    port.open(QIODevice::ReadOnly);
    const QString server = QStringLiteral("postgresql://tamrivo@127.0.0.1:%1/").arg(QString(port.readAll()).trimmed());
    // Named by process too: other tests share the server.
    const QString name = QStringLiteral("store_%1_%2").arg(QCoreApplication::applicationPid()).arg(count);
    const QString error = Direct(server + "postgres", "CREATE DATABASE " + name);
    if (!error.isEmpty())
        qWarning("cannot make a database on the test server: %s", qPrintable(error));
    return server + name;
}

QString Open(RecordStore &store, const QString &address)
{
    const StoreResult<StoreAddress> parsed = ParseStoreAddress(address);
    return parsed.Ok() ? store.Open(parsed.value).error : parsed.error;
}

const QMap<QString, SerialState> States{{"reserved", SerialState::Reserved}, {"committed", SerialState::Committed},
                                        {"free", SerialState::Free}, {"void", SerialState::Void},
                                        {"held", SerialState::Held}};

JobRecord Job(const QString &tag, const char *time, const QString &station, const QString &pool, qint64 serial,
              const QString &result)
{
    return {QDateTime::fromString(time, Qt::ISODateWithMs), station, {}, {}, {}, {}, tag, {}, pool, serial, false, result,
            0, {}, std::nullopt, 0, 0, 0};
}

// The same row for each database.
template <typename... Values>
void BothRows(const char *name, const Values &...values)
{
    for (const char *backend : {"sqlite", "postgresql"}) {
        QTestData &row = QTest::newRow(qPrintable(QStringLiteral("%1: %2").arg(backend, name))) << QString(backend);
        ((row << values), ...);
    }
}

// One station of the concurrency test: takes COUNT numbers as fast as it
// can and prints them.
int ReserveMany(const QStringList &arguments)
{
    RecordStore store;
    QString error = Open(store, arguments.at(0));
    for (int i = 0; error.isEmpty() && i < arguments.at(3).toInt(); ++i) {
        const StoreResult<qint64> reserved = store.Reserve(arguments.at(1), arguments.at(2).toLongLong(), "station", "tty");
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
        QTest::addColumn<QString>("parsed");   // or, for a refused text, a part of the error
        for (const auto &[text, parsed] : std::initializer_list<std::pair<const char *, const char *>>{
                 {"sqlite:records.db", "sqlite records.db"},
                 {"postgresql://db.example/production", "pg @db.example:-1/production"},
                 {"postgres://alice@10.0.0.5:6543/line2", "pg alice@10.0.0.5:6543/line2"},
                 {"postgresql://[::1]:5433/records", "pg @::1:5433/records"},
                 {"sqlite:", "no file"},
                 {"postgresql://alice:s3cret@db.example/production", "PGPASSWORD or ~/.pgpass"},
                 {"postgresql://db.example", "no database"},
                 {"postgresql://db.example/production?sslmode=require", "not a database name"},
                 {"postgresql://db.example:0/production", "not a port"},
                 {"postgresql://db.example:65536/production", "not a port"},
                 {"postgresql://db.example:54x/production", "not a port"},
                 {"postgresql:///production", "no host"},
                 {"mysql://db.example/production", "expected sqlite:FILE"}})
            QTest::newRow(text) << QString(text) << QString(parsed);
    }
    void parseAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const StoreResult<StoreAddress> result = ParseStoreAddress(text);
        const StoreAddress &a = result.value;
        if (result.Ok())
            QCOMPARE(a.kind == StoreAddress::Sqlite ? "sqlite " + a.file
                                                    : QStringLiteral("pg %1@%2:%3/%4").arg(a.user, a.host).arg(a.port).arg(a.database),
                     parsed);
        else
            QVERIFY2(result.error.contains(parsed) && result.error.startsWith("store address '")
                         && !result.error.contains("s3cret"), qPrintable(result.error));
    }

    // Steps "WHAT=EXPECTED": "reserve [from FIRST]=N"; "finish N STATE",
    // "claim N" and "reopen" (a new store on the database, after another one
    // opened it too)=ok|refused; "state N=STATE|none";
    // "unsettled=N:STATE:STATION ..."; "jobs=COUNT".
    void reserveAndSettle_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<qint64>("first");
        QTest::addColumn<QString>("steps");
        BothRows("numbers count up from 1", qint64(1), QString("reserve=1; reserve=2; reserve=3; state 3=reserved; state 4=none"));
        BothRows("a new pool starts at its first", qint64(1000), QString("reserve=1000; reserve=1001"));
        BothRows("a pool keeps its start, reopened too", qint64(1),
                 QString("reserve=1; reserve from 500=2; reopen=ok; reserve=3; finish 3 free=ok; reopen=ok; reserve=3"));
        BothRows("a freed number comes back, lowest first", qint64(1),
                 QString("reserve=1; reserve=2; reserve=3; finish 3 free=ok; finish 1 free=ok; state 1=free; reserve=1; "
                         "reserve=3; reserve=4"));
        BothRows("a void number never comes back", qint64(1),
                 QString("reserve=1; finish 1 void=ok; reserve=2; state 1=void; claim 1=refused; reserve=3"));
        BothRows("a held number stays with its board", qint64(1),
                 QString("reserve=1; finish 1 held=ok; reserve=2; unsettled=1:held:st1 2:reserved:st1; claim 1=ok; "
                         "unsettled=1:reserved:st2 2:reserved:st1; finish 1 committed=ok; reserve=3"));
        BothRows("a committed number can be reworked", qint64(1),
                 QString("reserve=1; finish 1 committed=ok; unsettled=; claim 1=ok; state 1=reserved; "
                         "finish 1 committed=ok; reserve=2; jobs=2"));
        BothRows("a number in doubt is never handed out", qint64(1),
                 QString("reserve=1; reserve=2; finish 2 free=ok; unsettled=1:reserved:st1; reserve=2; reserve=3; claim 1=ok"));
        BothRows("only a reserved number is settled", qint64(1),
                 QString("reserve=1; finish 1 committed=ok; finish 1 free=refused; state 1=committed; "
                         "finish 7 committed=refused; state 7=none; jobs=1; reserve=2"));
        BothRows("rework needs a number on a board", qint64(1),
                 QString("reserve=1; finish 1 free=ok; claim 1=refused; claim 5=refused; state 5=none; reserve=1"));
    }
    void reserveAndSettle()
    {
        QFETCH(QString, backend);
        QFETCH(qint64, first);
        QFETCH(QString, steps);
        const QString address = Fresh(backend);
        auto store = std::make_unique<RecordStore>();
        QCOMPARE(Open(*store, address), QString());
        for (const QString &step : steps.split("; ")) {
            const QString what = step.section('=', 0, 0);
            const QStringList words = what.split(' ');
            const qint64 serial = words.value(1).toLongLong();
            QString error, got;
            if (words[0] == "reopen") {
                store = std::make_unique<RecordStore>();
                RecordStore other;
                error = Open(other, address) + Open(*store, address);
            } else if (words[0] == "reserve") {
                const StoreResult<qint64> reserved = store->Reserve(Pool, words.size() > 2 ? words[2].toLongLong() : first, "st1", "ttyUSB0");
                got = QString::number(reserved.value);
                error = reserved.error;
            } else if (words[0] == "finish") {
                error = store->Finish(Job("fw.hex", "2026-03-01T10:00:00.000Z", "st1", Pool, serial, "ok"), States[words[2]]).error;
            } else if (words[0] == "claim") {
                error = store->ClaimForRework(Pool, serial, "st2", "ttyUSB1").error;
            } else if (words[0] == "state") {
                const StoreResult<std::optional<SerialState>> state = store->StateOf(Pool, serial);
                got = state.value ? SerialStateName(*state.value) : "none";
                error = state.error;
            } else if (words[0] == "unsettled") {
                QStringList entries;
                for (const SerialEntry &entry : store->Unsettled(Pool).value)
                    entries << QStringLiteral("%1:%2:%3").arg(entry.serial).arg(SerialStateName(entry.state), entry.station);
                got = entries.join(' ');
            } else if (words[0] == "jobs") {
                got = QString::number(store->Jobs(JobFilter{Pool, {}, {}, {}}).value.size());
            }
            if (QStringList{"reopen", "finish", "claim"}.contains(words[0]))
                got = error.isEmpty() ? "ok" : "refused";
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
        const int processes = 4, each = 25;
        const QString address = Fresh(backend);
        std::vector<std::unique_ptr<QProcess>> stations;
        for (int i = 0; i < processes; ++i) {
            stations.push_back(std::make_unique<QProcess>());
            stations.back()->start(QCoreApplication::applicationFilePath(), {"--reserve", address, Pool, "500", QString::number(each)});
        }
        QList<qint64> numbers;
        for (const auto &station : stations) {
            QVERIFY(station->waitForFinished(60000));
            QVERIFY2(station->exitStatus() == QProcess::NormalExit && station->exitCode() == 0,
                     station->readAllStandardError().constData());
            for (const QByteArray &line : station->readAllStandardOutput().split('\n')) {
                if (!line.isEmpty())
                    numbers << line.toLongLong();
            }
        }
        std::sort(numbers.begin(), numbers.end());
        QList<qint64> expected;
        for (int i = 0; i < processes * each; ++i)
            expected << 500 + i;
        QCOMPARE(numbers, expected);
    }

    void newerSchema_data()
    {
        QTest::addColumn<QString>("backend");
        BothRows("refused");
    }
    void newerSchema()
    {
        QFETCH(QString, backend);
        const QString address = Fresh(backend);
        {
            RecordStore store;
            QCOMPARE(Open(store, address), QString());
        }
        QCOMPARE(Direct(address, "UPDATE schema_version SET version = version + 1"), QString());
        RecordStore store;
        const QString error = Open(store, address);
        QVERIFY2(error.contains("was made by a newer tamrivo-cli"), qPrintable(error));
        QVERIFY(!store.IsOpen());
    }

    // Six jobs recorded out of the order they ended: d a b c e f.
    void reports_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("filter");   // pool serial day station, - for none
        QTest::addColumn<QString>("jobs");
        QTest::addColumn<QString>("counts");
        BothRows("every job, in the order they ended", QString("- - - -"), QString("d a b c e f"),
                 QString("mismatch=1 no-answer=1 ok=3 port=1"));
        BothRows("one board's history", QString("p 2 - -"), QString("a b"), QString("mismatch=1 ok=1"));
        BothRows("a pool", QString("p - - -"), QString("a b c"), QString("mismatch=1 ok=2"));
        BothRows("a UTC day, midnight to midnight", QString("- - 2026-03-02 -"), QString("b c e"), QString("ok=2 port=1"));
        BothRows("a station", QString("- - - B"), QString("d c e"), QString("no-answer=1 ok=1 port=1"));
        BothRows("a station on a day", QString("- - 2026-03-01 A"), QString("a"), QString("mismatch=1"));
        BothRows("nothing", QString("- - - C"), QString(), QString());
    }
    void reports()
    {
        QFETCH(QString, backend);
        QFETCH(QString, filter);
        QFETCH(QString, jobs);
        QFETCH(QString, counts);
        RecordStore store;
        QCOMPARE(Open(store, Fresh(backend)), QString());
        const SerialState committed = SerialState::Committed;
        const QStringList errors{
            store.Reserve("q", 1, "A", "ttyUSB0").error,
            store.Finish(Job("f", "2026-03-03T00:00:00.000Z", "A", "q", 1, "ok"), committed).error,
            store.Reserve("p", 1, "B", "ttyUSB0").error,
            store.Finish(Job("c", "2026-03-02T08:00:00.500Z", "B", "p", 1, "ok"), committed).error,
            store.Finish(Job("d", "2026-03-01T10:00:00.000Z", "B", "", -1, "no-answer"), std::nullopt).error,
            store.Reserve("p", 1, "A", "ttyUSB0").error,
            store.Finish(Job("a", "2026-03-01T23:59:59.999Z", "A", "p", 2, "mismatch"), SerialState::Held).error,
            store.Finish(Job("e", "2026-03-02T23:59:59.999Z", "B", "", -1, "port"), std::nullopt).error,
            store.ClaimForRework("p", 2, "A", "ttyUSB0").error,
            store.Finish(Job("b", "2026-03-02T00:00:00.000Z", "A", "p", 2, "ok"), committed).error};
        QCOMPARE(errors.join(QString()), QString());
        QStringList by = filter.split(' ');
        for (QString &field : by)
            field = field == "-" ? QString() : field;
        JobFilter which{by[0], {}, {}, by[3]};
        if (!by[1].isEmpty())
            which.serial = by[1].toLongLong();
        if (!by[2].isEmpty())
            which.day = QDate::fromString(by[2], Qt::ISODate);
        const StoreResult<QVector<JobRecord>> found = store.Jobs(which);
        const StoreResult<QVector<QPair<QString, int>>> counted = store.CountByClass(which);
        QCOMPARE(found.error + counted.error, QString());
        QStringList tags, perClass;
        for (const JobRecord &job : found.value)
            tags << job.image;
        for (const auto &[resultClass, count] : counted.value)
            perClass << QStringLiteral("%1=%2").arg(resultClass).arg(count);
        QCOMPARE(tags.join(' '), jobs);
        QCOMPARE(perClass.join(' '), counts);
    }

    // Every field comes back as it was recorded, the time as its instant in UTC.
    void roundTrip_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("time");
        QTest::addColumn<qint64>("address");   // -1: none
        BothRows("no failure address", QString("2026-05-06T07:08:09.123Z"), qint64(-1));
        BothRows("address zero is an address", QString("2026-05-06T07:08:09.123Z"), qint64(0));
        BothRows("the top of the address space, local time", QString("2026-05-06T23:30:00.007+02:00"), qint64(0xffffffff));
    }
    void roundTrip()
    {
        QFETCH(QString, backend);
        QFETCH(QString, time);
        QFETCH(qint64, address);
        RecordStore store;
        QCOMPARE(Open(store, Fresh(backend)), QString());
        JobRecord job{QDateTime::fromString(time, Qt::ISODateWithMs), "st-7", "ttyUSB3", "/dev/serial/by-path/pci-0:1.2",
                      "1.3.1", "write", "/srv/fw.hex", "ab12", Pool, 1, true, "mismatch", 5, "verify", std::nullopt, 12.25,
                      1LL << 33, 42};
        if (address >= 0)
            job.address = quint32(address);
        QCOMPARE(store.Reserve(Pool, 1, "st-7", "ttyUSB3").error, QString());
        QCOMPARE(store.Finish(job, SerialState::Held).error, QString());
        const QVector<JobRecord> jobs = store.Jobs(JobFilter{}).value;
        QCOMPARE(jobs.size(), 1);
        auto fields = [](const JobRecord &r) {
            return QStringList{r.time.toUTC().toString(Qt::ISODateWithMs), r.station, r.port, r.portPath, r.version,
                               r.command, r.image, r.sha256, r.pool, QString::number(r.serial), QString::number(r.rework),
                               r.resultClass, QString::number(r.exitCode), r.pass,
                               r.address ? QString::number(*r.address) : "none", QString::number(r.seconds),
                               QString::number(r.bytesWritten), QString::number(r.pagesErased)};
        };
        QCOMPARE(fields(jobs.at(0)), fields(job));
        QCOMPARE(jobs.at(0).time.timeSpec(), Qt::UTC);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() == 6 && arguments.at(1) == "--reserve")
        return ReserveMany(arguments.mid(2));
    TestStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
