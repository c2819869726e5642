#include "FixtureIndex.h"
#include "image/ImageKeeper.h"
#include "image/SearchImage.h"
#include "index/IndexDatabase.h"
#include "index/IndexFiles.h"
#include "support/ResultLists.h"
#include "support/SearchWait.h"
#include "support/TempFolder.h"
#include "ui/CustomListCtrl.h"
#include "ui/CustomTabCtrl.h"
#include "ui/IndexingNotice.h"
#include "ui/MainDlg.h"
#include "ui/ResultListModel.h"
#include "ui/Settings.h"

#include <QHeaderView>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMap>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sys/stat.h>

namespace {

// A gate one thread waits at until another opens it.
class Latch {
public:
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_opened.notify_all();
    }
    void Wait()
    {
        std::unique_lock lock(m_mutex);
        m_opened.wait(lock, [&] { return m_open; });
    }
    bool WaitFor(int milliseconds)
    {
        std::unique_lock lock(m_mutex);
        return m_opened.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_opened;
    bool m_open = false;
};

// Every text the status line draws, in order: it is redrawn for each.
class StatusWatcher : public QObject {
public:
    explicit StatusWatcher(QStringList& texts) : m_texts(texts) {}
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            m_texts << static_cast<QLabel*>(object)->text();
        return false;
    }

private:
    QStringList& m_texts;
};

// The full paths Ctrl+C copies of the first `count` rows.
QStringList FirstPathsCopied(CMainDlg& window, int count)
{
    CCustomListCtrl* list = window.List();
    list->clearSelection();
    for (int row = 0; row < count; ++row)
        list->selectionModel()->select(list->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier);
    return QGuiApplication::clipboard()->text().split('\n', Qt::SkipEmptyParts);
}

// The names the list shows, in order.
QStringList ShownNames(const CCustomListCtrl* list)
{
    QStringList names;
    const QAbstractItemModel* model = list->model();
    for (int row = 0; row < model->rowCount(); ++row)
        names << model->index(row, ResultListModel::kName).data().toString();
    return names;
}

std::set<int> ShownTypes(const CCustomListCtrl* list)
{
    std::set<int> types;
    for (int row = 0; row < list->Model()->rowCount(); ++row)
        types.insert(list->Model()->Record(row)->type);
    return types;
}

} // namespace

// Whether a status text is `expected`, where "%1" in it stands for a number.
bool Says(const QString& text, const QString& expected)
{
    QStringList parts = expected.split(QStringLiteral("%1"));
    for (QString& part : parts)
        part = QRegularExpression::escape(part);
    const QString pattern = parts.join(QStringLiteral("\\d+"));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(text).hasMatch();
}

// The search window driven as a user drives it, over the fixture index in a
// data folder of its own.
class MainDlgTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        m_data = std::make_unique<TempFolder>();
        m_env = std::make_unique<ScopedEnv>("XDG_DATA_HOME", m_data->Path().c_str());
        m_config = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (*m_data / "config").c_str());
        mkdir((*m_data / "Lumidex").c_str(), 0700);
        QVERIFY(WriteFixtureIndex(*m_data / "Lumidex/Lumidex.db"));
    }

    void cleanup()
    {
        m_config.reset();
        m_env.reset();
        m_data.reset();
    }

    void startsReadyWithTheTimerArmed()
    {
        CMainDlg window;
        QCOMPARE(window.windowTitle(), QStringLiteral("Lumidex"));
        QCOMPARE(window.StatusText(), QStringLiteral("Lumidex ready!"));
        QVERIFY(window.IndexTimer().isActive());
        QCOMPARE(window.IndexTimer().interval(), 10000);
        QCOMPARE(window.List()->model()->rowCount(), 0);
        // Nothing was searched to open it: a search leaves its timings.
        QVERIFY(!std::filesystem::exists(*m_data / "Lumidex/timings.txt"));
        QCOMPARE(window.Tabs()->count(), 6);
        const QStringList tabs = {"All Files", "Documents", "Programs", "Images", "Music", "Archives"};
        for (int i = 0; i < tabs.size(); ++i)
            QCOMPARE(window.Tabs()->tabText(i), tabs[i]);
        QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    }

    // A search that cannot run says why, keeps the rows the list showed, and
    // leaves the index file as it was. ("%1" stands for a number of seconds.)
    void searchesThatCannotRunSayWhy_data()
    {
        QTest::addColumn<QString>("index");
        QTest::addColumn<QString>("status");
        QTest::newRow("no index yet") << "missing"
                                      << "Lumidex has no index yet; it starts building one in %1 seconds.";
        QTest::newRow("empty file") << "empty"
                                    << "Lumidex could not search the index: the file is empty, not an index.";
        QTest::newRow("another program's database")
            << "foreign"
            << "Lumidex could not search the index: it is not an index of Lumidex (it has no table of files with "
               "their six columns).";
        QTest::newRow("locked by another connection")
            << "locked" << "Lumidex could not search the index: database is locked.";
    }
    void searchesThatCannotRunSayWhy()
    {
        QFETCH(QString, index);
        QFETCH(QString, status);
        const std::string path = *m_data / "Lumidex/Lumidex.db";
        if (index != "locked")
            QVERIFY(std::filesystem::remove(path));
        if (index == "empty")
            m_data->WriteFile("Lumidex/Lumidex.db");
        if (index == "foreign") {
            sqlite3* other = nullptr;
            sqlite3_open(path.c_str(), &other);
            sqlite3_exec(other, "CREATE TABLE notes (id INTEGER PRIMARY KEY, text TEXT)", nullptr, nullptr, nullptr);
            sqlite3_close(other);
        }
        const bool existed = std::filesystem::exists(path);
        const auto size = existed ? std::filesystem::file_size(path) : 0;

        // Locked before the window opens, so that nothing (its image made in
        // the background included) reads the index first.
        sqlite3* locker = nullptr;
        if (index == "locked") {
            QCOMPARE(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
            QCOMPARE(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        CMainDlg window;
        QCOMPARE(window.StatusText(), QStringLiteral("Lumidex ready!"));
        window.List()->SetResults(MakeResultList({{"/", "earlier.txt"}}));
        window.SearchBox()->setText("report");
        QVERIFY(Searched(window));
        sqlite3_close_v2(locker);

        QVERIFY2(Says(window.StatusText(), status), qPrintable(window.StatusText()));
        QCOMPARE(ShownNames(window.List()), QStringList{"earlier.txt"});
        QCOMPARE(std::filesystem::exists(path), existed); // a search creates nothing
        if (existed)
            QCOMPARE(std::filesystem::file_size(path), size);
    }

    // Another copy of the program or lumidex-cli renames a new index over the
    // path while the window is open; the window's next search goes to it.
    void theNextSearchUsesTheIndexNowAtThePath_data()
    {
        QTest::addColumn<bool>("indexAtStart");
        QTest::addColumn<bool>("newIndex");
        QTest::addColumn<QStringList>("found");
        QTest::newRow("replaced") << true << true << QStringList{"invoice.pdf"};
        QTest::newRow("made after the start") << false << true << QStringList{"invoice.pdf"};
        QTest::newRow("removed") << true << false << QStringList{};
    }
    void theNextSearchUsesTheIndexNowAtThePath()
    {
        QFETCH(bool, indexAtStart);
        QFETCH(bool, newIndex);
        QFETCH(QStringList, found);
        const std::string index = *m_data / "Lumidex/Lumidex.db";
        if (!indexAtStart)
            QVERIFY(std::filesystem::remove(index));
        CMainDlg window;
        window.SearchBox()->setText("*.pdf");
        QVERIFY(Searched(window));
        QCOMPARE(ShownNames(window.List()).size(), indexAtStart ? 4 : 0);

        if (newIndex) {
            const std::string fresh = *m_data / "Lumidex/Lum1.tmp";
            QVERIFY(WriteFixtureIndex(fresh, {{"", "/", FILETYPE_FOLDER, 0},
                                              {"/", "/srv", FILETYPE_FOLDER, 0},
                                              {"/srv", "invoice.pdf", FILETYPE_DOCUMENT, 4096}}));
            QCOMPARE(std::rename(fresh.c_str(), index.c_str()), 0);
        } else {
            QVERIFY(std::filesystem::remove(index));
        }
        const QStringList before = ShownNames(window.List());
        QVERIFY(Searched(window));
        QCOMPARE(ShownNames(window.List()), newIndex ? found : before); // a failed search keeps the list
        if (!newIndex)
            QVERIFY(Says(window.StatusText(), "Lumidex has no index yet; it starts building one in %1 seconds."));
    }

    // An index found without an image of its own answers through SQL while
    // its image is made in the background; a search after that uses it. An
    // image whose header holds but whose folded names were damaged after it
    // was written (no "report" left in them) is one the window may not
    // answer from either: it would find nothing.
    void anIndexWithoutItsOwnImageGetsOneInTheBackground_data()
    {
        QTest::addColumn<QString>("image");
        QTest::newRow("missing") << "missing";
        QTest::newRow("damaged") << "damaged";
        QTest::newRow("damaged inside a section") << "damaged section";
        QTest::newRow("another index's") << "foreign";
    }
    void anIndexWithoutItsOwnImageGetsOneInTheBackground()
    {
        QFETCH(QString, image);
        const std::string index = *m_data / "Lumidex/Lumidex.db";
        if (image == "damaged") {
            std::ofstream(ImagePathOf(index), std::ios::binary) << "LumiImg\x01 and then nothing of use";
        } else if (image == "foreign") {
            const std::string other = *m_data / "other.db";
            QVERIFY(WriteFixtureIndex(other));
            const auto made = ImageKeeper(other).EnsureImage();
            QVERIFY2(made, made ? "" : made.Reason().c_str());
            std::filesystem::copy_file(ImagePathOf(other), ImagePathOf(index));
        } else if (image == "damaged section") {
            const auto made = ImageKeeper(index).EnsureImage();
            QVERIFY2(made, made ? "" : made.Reason().c_str());
            std::fstream file(ImagePathOf(index), std::ios::binary | std::ios::in | std::ios::out);
            image_format::Header header;
            QVERIFY(file.read(reinterpret_cast<char*>(&header), sizeof header));
            for (std::uint32_t i = 0; i < header.sectionCount; ++i) {
                if (header.sections[i].kind != image_format::kFolded)
                    continue;
                std::string folded(header.sections[i].length, '\0');
                file.seekg(static_cast<std::streamoff>(header.sections[i].offset));
                QVERIFY(file.read(folded.data(), static_cast<std::streamsize>(folded.size())));
                std::replace(folded.begin(), folded.end(), 'r', 'x');
                file.seekp(static_cast<std::streamoff>(header.sections[i].offset));
                QVERIFY(file.write(folded.data(), static_cast<std::streamsize>(folded.size())));
            }
        }

        CMainDlg window;
        QSignalSpy answers(window.Worker(), &SearchWorker::answered);
        const auto fromImage = [&] { return answers.last().at(0).value<SearchAnswer>().fromImage; };
        window.SearchBox()->setText("report");
        QVERIFY(Searched(window));
        QCOMPARE(window.List()->model()->rowCount(), 12);

        QTRY_VERIFY((Searched(window), fromImage()));
        QCOMPARE(window.List()->model()->rowCount(), 12);
        QCOMPARE(ShownNames(window.List()).first(), QStringLiteral("Annual report 2026.pdf"));
        const auto opened = SearchImage::Open(ImagePathOf(index));
        QVERIFY2(opened, opened ? "" : opened.Reason().c_str());
        QVERIFY((*opened)->Verify());
    }

    // A search held inside its query (the worker's hook blocks until the
    // test lets it go): the window answers typing and its menu meanwhile,
    // and shows the answer once the search ends.
    void theWindowAnswersWhileASearchIsHeld()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        Latch held, release;
        window.Worker()->SetSearchHook([&] {
            held.Open();
            release.Wait();
        });
        window.SearchBox()->setText("report");
        QSignalSpy finished(&window, &CMainDlg::searchFinished);
        window.RunSearch();
        QVERIFY(held.WaitFor(30000));

        QTest::keyClicks(window.SearchBox(), " draft");
        QCOMPARE(window.SearchBox()->text(), QStringLiteral("report draft"));
        QTest::mouseClick(window.MenuButton(), Qt::LeftButton);
        QTRY_VERIFY(window.Menu()->isVisible());
        window.Menu()->close();
        QCOMPARE(window.StatusText(), QStringLiteral("Searching 'report'"));
        QCOMPARE(finished.count(), 0);

        window.Worker()->SetSearchHook({});
        release.Open();
        QVERIFY(finished.wait(30000));
        QVERIFY(window.StatusText().startsWith("Found 12 files in "));
    }

    // Two searches back to back: only the newer one's rows and texts show,
    // whichever ends first.
    void twoSearchesBackToBackShowOnlyTheNewer()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList texts;
        StatusWatcher watcher(texts);
        window.StatusPane()->installEventFilter(&watcher);
        Latch held, release;
        std::atomic<int> calls{0};
        window.Worker()->SetSearchHook([&] {
            if (calls++ == 0) {
                held.Open();
                release.Wait();
            }
        });
        window.SearchBox()->setText("report");
        window.RunSearch();
        QVERIFY(held.WaitFor(30000));
        window.SearchBox()->setText("logo");
        QSignalSpy finished(&window, &CMainDlg::searchFinished);
        window.RunSearch();
        release.Open();
        QVERIFY(finished.wait(30000));
        // Let whatever else the worker says arrive: it is not shown.
        QTRY_COMPARE(calls.load(), 2);
        QCoreApplication::processEvents();
        window.StatusPane()->removeEventFilter(&watcher);

        QCOMPARE(finished.count(), 1);
        QCOMPARE(ShownNames(window.List()), QStringList{"logo.png"});
        QVERIFY(texts.contains(QStringLiteral("Searching 'report'")));
        QVERIFY(texts.contains(QStringLiteral("Searching 'logo'")));
        QVERIFY2(!texts.filter(QRegularExpression("^Found 12 files")).size(), qPrintable(texts.join(" | ")));
        QVERIFY2(window.StatusText().startsWith("Found 1 files in "), qPrintable(window.StatusText()));
    }

    // A search that waits for a busy index, or finds an overlay it cannot
    // use or no image at all, waits on the worker: the window answers
    // meanwhile, and shows the search's own answer.
    void slowSearchesNeverBlockTheWindow_data()
    {
        QTest::addColumn<QString>("index");
        QTest::newRow("locked by another connection") << "locked";
        QTest::newRow("an overlay that cannot be used") << "overlay";
        QTest::newRow("no image") << "no image";
    }
    void slowSearchesNeverBlockTheWindow()
    {
        QFETCH(QString, index);
        // The fixture index has no image of its own: every search but the
        // overlay's goes through SQL.
        const std::string path = *m_data / "Lumidex/Lumidex.db";
        if (index == "overlay") {
            QVERIFY(ImageKeeper(path).EnsureImage());
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(path.c_str(), &db), SQLITE_OK);
            sqlite3_exec(db, "INSERT INTO files (filename, parent, type, size, mdate) VALUES ('logo 2.png', 1, 2, 1, 0)",
                         nullptr, nullptr, nullptr);
            sqlite3_close(db);
            std::ofstream(OverlayPathOf(path), std::ios::binary) << "LumiImg\x01 cut short";
        }
        // Locked before the window opens, so that nothing (its image made in
        // the background included) reads the index first.
        sqlite3* locker = nullptr;
        if (index == "locked") {
            QCOMPARE(sqlite3_open(path.c_str(), &locker), SQLITE_OK);
            QCOMPARE(sqlite3_exec(locker, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        }
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.SearchBox()->setText("logo");
        QSignalSpy finished(&window, &CMainDlg::searchFinished);
        window.RunSearch();
        QTest::keyClicks(window.SearchBox(), "s");
        QCOMPARE(window.SearchBox()->text(), QStringLiteral("logos"));
        QVERIFY(finished.count() > 0 || finished.wait(30000));
        sqlite3_close_v2(locker);
        if (index == "locked") {
            QCOMPARE(window.StatusText(), QStringLiteral("Lumidex could not search the index: database is locked."));
        } else {
            const QStringList expected = index == "overlay" ? QStringList{"logo.png", "logo 2.png"} : QStringList{"logo.png"};
            QCOMPARE(ShownNames(window.List()), expected);
        }
    }

    // A value the language cannot read: the status line says which term and
    // what it expects, and the list keeps what it showed.
    void aQueryThatCannotBeReadSaysWhyAndKeepsTheList()
    {
        CMainDlg window;
        window.SearchBox()->setText("report");
        QVERIFY(Searched(window));
        const QStringList shown = ShownNames(window.List());
        QCOMPARE(shown.size(), 12);
        window.SearchBox()->setText("report size:abc");
        QVERIFY(Searched(window));
        QVERIFY2(window.StatusText().startsWith("size:abc: expected a size"), qPrintable(window.StatusText()));
        QCOMPARE(ShownNames(window.List()), shown);
    }

    // The words of the search show in bold in the Name column: the model
    // gives each cell the runs they matched.
    void theWordsMatchedAreMarkedInTheNameColumn()
    {
        CMainDlg window;
        window.SearchBox()->setText("report 2026|q2 !draft");
        QVERIFY(Searched(window));
        const QAbstractItemModel* model = window.List()->model();
        QMap<QString, QList<int>> runs;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex name = model->index(row, ResultListModel::kName);
            runs[name.data().toString()] = name.data(ResultListModel::kHighlightRole).value<QList<int>>();
        }
        QCOMPARE(runs.keys(), (QStringList{"Annual report 2026.pdf", "report-q2.pdf"}));
        QCOMPARE(runs["Annual report 2026.pdf"], (QList<int>{7, 13, 14, 18}));
        QCOMPARE(runs["report-q2.pdf"], (QList<int>{0, 6, 7, 9}));
        QVERIFY(model->index(0, ResultListModel::kFolder).data(ResultListModel::kHighlightRole).isNull());
    }

    // A click on a header puts the rows in that column's order, a second
    // click the other way; the copied paths of the first rows say so, and a
    // new search comes in the same order.
    void aClickOnAHeaderSortsAndANewSearchKeepsTheOrder()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.SearchBox()->setText("report");
        QVERIFY(Searched(window));
        const QString docs = QStringLiteral("/home/ann/Documents/");
        const struct {
            int column;
            QStringList first;
        } clicks[] = {
            {ResultListModel::kName, {docs + "Annual report 2026.pdf", "/home/ann/Pictures/holiday report.jpg",
                                      "/home/ann/Music/morning report.ogg"}},
            {ResultListModel::kName, {docs + "reports/reports-2025.tar.gz", docs + "reports", docs + "REPORT.TXT"}},
            {ResultListModel::kSize, {docs + "reports", docs + "REPORT.TXT", docs + "report draft.txt"}},
            {ResultListModel::kFolder, {"/home/ann/archive/old report.rar", "/home/ann/bin/report.exe",
                                        docs + "Annual report 2026.pdf"}},
            {ResultListModel::kModified, {"/home/ann/Pictures/holiday report.jpg", "/home/ann/Music/morning report.ogg",
                                          "/home/ann/archive/old report.rar"}}, // no time known: the oldest
            {ResultListModel::kModified, {docs + "Annual report 2026.pdf", docs + "report draft.txt",
                                          docs + "REPORT.TXT"}},
        };
        window.List()->ShowColumn(ResultListModel::kModified, true);
        QHeaderView* header = window.List()->horizontalHeader();
        for (const auto& click : clicks) {
            const QPoint at(header->sectionViewportPosition(click.column) + 10, header->height() / 2);
            QVERIFY(SearchedBy(window, [&] { QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at); }));
            QCOMPARE(header->sortIndicatorSection(), click.column);
            QCOMPARE(FirstPathsCopied(window, 3), click.first);
        }
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder); // a second click: the newest first
        QVERIFY2(window.StatusText().startsWith("Found 12 files in "), "a sort searches nothing");

        window.SearchBox()->setText("txt");
        QVERIFY(Searched(window));
        QCOMPARE(FirstPathsCopied(window, 2), (QStringList{docs + "report draft.txt", docs + "REPORT.TXT"}));
    }

    // What the header's menu shows and the order chosen are there at the
    // next start; Modified is hidden at a first start, and Name always shows.
    void theColumnsShownAndTheOrderStayForTheNextStart()
    {
        {
            CMainDlg window;
            QHeaderView* header = window.List()->horizontalHeader();
            QVERIFY(header->isSectionHidden(ResultListModel::kModified));
            QVERIFY(!window.List()->Order());
            QStringList items;
            for (const QAction* action : window.List()->HeaderMenu()->actions())
                items << action->text() + (action->isChecked() ? "+" : "-");
            QCOMPARE(items, (QStringList{"Modified-", "Size+", "Folder+"}));
            window.List()->HeaderMenu()->actions().front()->trigger(); // Modified shown
            window.List()->HeaderMenu()->actions().back()->trigger();  // Folder hidden
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            const QPoint at(header->sectionViewportPosition(ResultListModel::kSize) + 10, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        }
        // Kept in the settings file, as a person editing it reads them.
        const QSettings file(QString::fromStdString(Settings().Path()), QSettings::IniFormat);
        QCOMPARE(file.value("Window/Columns").toStringList(), (QStringList{"name", "size", "modified"}));
        QCOMPARE(file.value("Window/SortColumn").toString(), QStringLiteral("size"));
        QCOMPARE(file.value("Window/SortOrder").toString(), QStringLiteral("descending"));
        CMainDlg again;
        QHeaderView* header = again.List()->horizontalHeader();
        QVERIFY(!header->isSectionHidden(ResultListModel::kModified));
        QVERIFY(header->isSectionHidden(ResultListModel::kFolder));
        QVERIFY(!header->isSectionHidden(ResultListModel::kName));
        QVERIFY(again.List()->Order() == (SortOrder{SortColumn::Size, true}));
        QCOMPARE(header->sortIndicatorSection(), int(ResultListModel::kSize));
        again.SearchBox()->setText("report");
        QVERIFY(Searched(again));
        QCOMPARE(FirstPathsCopied(again, 1), QStringList{"/home/ann/Documents/reports/reports-2025.tar.gz"});
    }

    void typingSavesTheTextAndSearchesOnlyOnEnter()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QCOMPARE(QApplication::focusWidget(), window.SearchBox());

        QTest::keyClicks(window.SearchBox(), "report");
        QCOMPARE(window.SearchText(), QStringLiteral("report"));
        QCOMPARE(window.StatusText(), QStringLiteral("Lumidex ready!"));
        QCOMPARE(window.List()->model()->rowCount(), 0);

        QVERIFY(SearchedBy(window, [&] { QTest::keyClick(window.SearchBox(), Qt::Key_Return); }));
        QVERIFY(window.StatusText().startsWith("Found 12 files in "));
        QVERIFY(window.StatusText().endsWith(" seconds."));
        QCOMPARE(ShownNames(window.List()).first(), QStringLiteral("Annual report 2026.pdf"));
        QVERIFY(window.isVisible()); // Enter never closes the window
    }

    // As the user types, with the option on: the search starts once the text
    // has rested for a moment; three quick changes give one answer, the
    // newest, with the texts and timings of a search on Enter.
    void searchAsYouTypeShowsOneAnswerForQuickChanges()
    {
        UseOptions([](Options& options) { options.asYouType = true; });
        CMainDlg window;
        std::atomic<int> searches{0};
        window.Worker()->SetSearchHook([&] { ++searches; });
        QSignalSpy finished(&window, &CMainDlg::searchFinished);
        // Set one after the other, without the event loop between them:
        // quicker than any typist.
        window.SearchBox()->setText("r");
        window.SearchBox()->setText("rep");
        window.SearchBox()->setText("logo");
        QVERIFY(window.TypingTimer().isActive());
        QCOMPARE(window.TypingTimer().interval(), CMainDlg::kAsYouTypeDelayMs);
        QVERIFY(finished.wait(30000));
        QCoreApplication::processEvents();
        QCOMPARE(searches.load(), 1);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(ShownNames(window.List()), QStringList{"logo.png"});
        QVERIFY(window.StatusText().startsWith("Found 1 files in "));
        QVERIFY(std::filesystem::exists(*m_data / "Lumidex/timings.txt"));
    }

    // Changes further apart than the wait each start a search; an older one
    // still under way is overtaken, and only the newest shows, but each one
    // that completes writes its timings.
    void searchAsYouTypeLetsTheNewestWinAndTimesEachCompletedSearch()
    {
        UseOptions([](Options& options) { options.asYouType = true; });
        CMainDlg window;
        const std::string timings = *m_data / "Lumidex/timings.txt";
        Latch release;
        std::atomic<int> calls{0};
        std::atomic<bool> held{false}, timedBefore{false};
        window.Worker()->SetSearchHook([&] {
            if (calls++ == 0) {
                held = true;
                release.Wait();
            } else {
                timedBefore = std::filesystem::exists(timings);
            }
        });
        QSignalSpy finished(&window, &CMainDlg::searchFinished);
        window.SearchBox()->setText("report");
        // The event loop runs meanwhile: the search starts from its timer.
        QTRY_VERIFY_WITH_TIMEOUT(held.load(), 30000);
        for (const char* text : {"report draft", "logo"}) {
            const std::uint64_t before = window.Worker()->Latest();
            window.SearchBox()->setText(text);
            QTRY_VERIFY(window.Worker()->Latest() > before);
        }
        QCOMPARE(window.StatusText(), QStringLiteral("Searching 'logo'"));
        release.Open();
        QVERIFY(finished.wait(30000));
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(ShownNames(window.List()), QStringList{"logo.png"});
        QCOMPARE(calls.load(), 2); // the middle one never ran: a newer one was waiting
        QVERIFY2(timedBefore.load(), "the overtaken search wrote its timings as it completed");
        QVERIFY(std::filesystem::exists(timings));
    }

    // Enter still searches at once with the option on, and the wait the
    // typing started ends with it: no second search follows.
    void enterSearchesAtOnceWhileTypingSearchesToo()
    {
        UseOptions([](Options& options) { options.asYouType = true; });
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.SearchBox()->setText("logo");
        QVERIFY(window.TypingTimer().isActive());
        QVERIFY(SearchedBy(window, [&] { QTest::keyClick(window.SearchBox(), Qt::Key_Return); }));
        QVERIFY(!window.TypingTimer().isActive());
        QCOMPARE(ShownNames(window.List()), QStringList{"logo.png"});
    }

    // Match case and match path as options: every term takes them.
    void matchCaseAndPathOptionsApplyToEveryTerm()
    {
        UseOptions([](Options& options) { options.matchCase = true; });
        {
            CMainDlg window;
            window.SearchBox()->setText("REPORT");
            QVERIFY(Searched(window));
            QCOMPARE(ShownNames(window.List()), QStringList{"REPORT.TXT"});
        }
        UseOptions([](Options& options) { options.matchCase = false, options.matchPath = true; });
        CMainDlg window;
        window.SearchBox()->setText("pictures/ .png");
        QVERIFY(Searched(window));
        QCOMPARE(ShownNames(window.List()), QStringList{"logo.png"});
    }

    // The window comes back at the size and place it had, its columns as
    // wide; a place no screen shows any more is brought onto the main one.
    // The first tab is selected whatever was selected before.
    void theWindowComesBackWhereItWas_data()
    {
        QTest::addColumn<bool>("offScreen");
        QTest::newRow("on a screen") << false;
        QTest::newRow("off every screen") << true;
    }
    void theWindowComesBackWhereItWas()
    {
        QFETCH(bool, offScreen);
        QSize size;
        QPoint place;
        QList<int> widths;
        {
            CMainDlg window;
            window.show();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.resize(window.size() + QSize(120, 60));
            window.move(offScreen ? QPoint(20000, 20000) : QPoint(31, 42));
            window.List()->horizontalHeader()->resizeSection(0, 123);
            window.List()->horizontalHeader()->resizeSection(1, 234);
            window.Tabs()->setCurrentIndex(3);
            QTest::keyClick(&window, Qt::Key_Escape); // put away: remembered
            size = window.size();
            place = window.pos();
        }
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), size);
        QCOMPARE(window.Tabs()->currentIndex(), 0);
        QCOMPARE(window.List()->horizontalHeader()->sectionSize(0), 123);
        QCOMPARE(window.List()->horizontalHeader()->sectionSize(1), 234);
        const QRect screen = window.screen()->availableGeometry();
        if (offScreen)
            QVERIFY(screen.contains(window.frameGeometry().center()));
        else
            QCOMPARE(window.pos(), place);
    }

    // Before any index exists the list says that one is being built, with
    // the count found so far; the new index takes its place.
    void theListSaysTheIndexIsBeingBuiltBeforeThereIsOne()
    {
        const std::string index = *m_data / "Lumidex/Lumidex.db";
        QVERIFY(std::filesystem::remove(index));
        m_data->WriteFile("tree/a/b.txt");
        m_data->WriteFile("tree/c.txt");
        CMainDlg window([tree = *m_data / "tree"] { return FixedRootList({tree}); },
                        IndexSchedule(&IndexSchedule::Now, {std::chrono::hours(1), std::chrono::hours(1)}));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.Notice()->isVisible());
        QCOMPARE(window.Notice()->text(), QStringLiteral("Lumidex is about to build its index…"));
        QCOMPARE(window.Notice()->geometry(), window.List()->viewport()->rect());

        window.OnRefreshStart();
        QCOMPARE(window.Notice()->text(), QStringLiteral("Lumidex is building its index…"));
        window.OnIndexProgress("(1234 files) b", 1234);
        QCOMPARE(window.Notice()->text(), QStringLiteral("Lumidex is building its index…\n1,234 files found so far."));
        QTRY_VERIFY_WITH_TIMEOUT(!window.IsIndexing(), 30000);
        QVERIFY(!window.Notice()->isVisible());
        window.SearchBox()->setText("c.txt");
        QVERIFY(Searched(window));
        QCOMPARE(ShownNames(window.List()), QStringList{"c.txt"});
        QVERIFY(!window.Notice()->isVisible());
    }

    void statusTextsTellTheSearchAndItsResult()
    {
        CMainDlg window;
        QStringList texts;
        // The status line is redrawn for each text, so both can be watched.
        struct Watcher : QObject {
            QStringList* texts;
            bool eventFilter(QObject* object, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    *texts << static_cast<QLabel*>(object)->text();
                return false;
            }
        } watcher;
        watcher.texts = &texts;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.StatusPane()->installEventFilter(&watcher);
        window.SearchBox()->setText("d'oh 100%");
        QVERIFY(Searched(window));
        QVERIFY(texts.contains(QStringLiteral("Searching 'd'oh 100%'")));
        const QRegularExpression none(R"(^Found 0 files in \d+\.\d\d seconds\.$)");
        QVERIFY2(none.match(window.StatusText()).hasMatch(), qPrintable(window.StatusText()));
        window.StatusPane()->removeEventFilter(&watcher);

        // The seconds always have two decimals.
        window.SearchBox()->setText("");
        QVERIFY(Searched(window));
        const QRegularExpression found(R"(^Found 27 files in \d+\.\d\d seconds\.$)");
        QVERIFY2(found.match(window.StatusText()).hasMatch(), qPrintable(window.StatusText()));
    }

    // A folder matches on its own name, not on the folders above it, and
    // shows that name; the Folder column says where it is.
    void foldersAreFoundAndShownByTheirOwnName()
    {
        CMainDlg window;
        window.SearchBox()->setText("ann");
        QVERIFY(Searched(window));
        QCOMPARE(ShownNames(window.List()), (QStringList{"ann", "Annual report 2026.pdf"}));
        const QAbstractItemModel* model = window.List()->model();
        QCOMPARE(model->index(0, ResultListModel::kFolder).data().toString(), QStringLiteral("/home"));
        QCOMPARE(window.List()->Model()->FullPath(0), std::string("/home/ann"));
    }

    void theButtonSearches()
    {
        CMainDlg window;
        window.SearchBox()->setText("logo");
        QVERIFY(SearchedBy(window, [&] { QTest::mouseClick(window.SearchButton(), Qt::LeftButton); }));
        QCOMPARE(ShownNames(window.List()), QStringList{"logo.png"});
    }

    void changingTheTabSearchesItsCategory()
    {
        CMainDlg window;
        window.SearchBox()->setText("report");
        const struct {
            int tab;
            std::set<int> types;
            int count;
        } cases[] = {
            {1, {FILETYPE_DOCUMENT}, 6},
            {2, {FILETYPE_PROGRAM}, 1}, // Programs is code 5
            {3, {FILETYPE_IMAGE}, 1},
            {4, {FILETYPE_MUSIC}, 1},
            {5, {FILETYPE_ARCHIVE}, 2}, // Archives is code 3
            {0, {FILETYPE_FOLDER, FILETYPE_DOCUMENT, FILETYPE_PROGRAM, FILETYPE_IMAGE, FILETYPE_MUSIC,
                 FILETYPE_ARCHIVE}, 12},
        };
        for (const auto& c : cases) {
            QVERIFY(SearchedBy(window, [&] { window.Tabs()->setCurrentIndex(c.tab); }));
            QCOMPARE(ShownTypes(window.List()), c.types);
            QCOMPARE(window.List()->model()->rowCount(), c.count);
        }

        // With an empty box a tab lists its whole category.
        window.SearchBox()->clear();
        QVERIFY(SearchedBy(window, [&] { window.Tabs()->setCurrentIndex(2); }));
        QCOMPARE(ShownNames(window.List()), (QStringList{"report.exe", "backup.bat"}));
    }

    void noTabSelectedSearchesAll()
    {
        CMainDlg window;
        window.SearchBox()->setText("report");
        QVERIFY(SearchedBy(window, [&] { window.Tabs()->setCurrentIndex(5); }));
        QCOMPARE(window.List()->model()->rowCount(), 2);
        while (window.Tabs()->count() > 0)
            window.Tabs()->removeTab(window.Tabs()->count() - 1);
        QCOMPARE(window.Tabs()->currentIndex(), -1);
        QVERIFY(Searched(window));
        QCOMPARE(window.List()->model()->rowCount(), 12);
    }

    void theListSelectsItsFirstRowWhenFocusedWithNothingSelected()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        CCustomListCtrl* list = window.List();

        list->setFocus(Qt::TabFocusReason); // empty: nothing to select, nothing breaks
        QTRY_VERIFY(list->hasFocus());
        QVERIFY(!list->selectionModel()->hasSelection());

        window.SearchBox()->setFocus();
        window.SearchBox()->setText("report");
        QVERIFY(Searched(window));
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().row(), 0);
        QCOMPARE(list->selectionModel()->selectedRows().size(), 1);
        QCOMPARE(list->selectionModel()->selectedRows().front().row(), 0);

        // A selection the user made is kept.
        list->selectionModel()->setCurrentIndex(list->model()->index(3, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        window.SearchBox()->setFocus();
        list->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(list->hasFocus());
        QCOMPARE(list->currentIndex().row(), 3);
    }

    void layoutStretchesBoxAndListAndKeepsTheTabStrip()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QSize start = window.size();
        QCOMPARE(window.minimumSize(), start);

        const QRect box = window.SearchBox()->geometry();
        const QRect button = window.SearchButton()->geometry();
        const QRect menu = window.MenuButton()->geometry();
        const QRect tabs = window.Tabs()->geometry();
        const QRect list = window.List()->geometry();
        QCOMPARE(list.width(), start.width());
        QCOMPARE(tabs.width(), start.width()); // the strip's designed width is the window's
        QCOMPARE(window.StatusPane()->width(), start.width() - 100);
        QVERIFY(list.bottom() < window.StatusBar()->geometry().top());
        QVERIFY(button.right() < menu.left());

        window.resize(start + QSize(200, 100));
        QTRY_COMPARE(window.List()->width(), start.width() + 200);
        QCOMPARE(window.List()->height(), list.height() + 100);
        QCOMPARE(window.SearchBox()->width(), box.width() + 200);
        QCOMPARE(window.SearchButton()->geometry(), button.translated(200, 0));
        QCOMPARE(window.MenuButton()->geometry(), menu.translated(200, 0));
        QCOMPARE(window.Tabs()->geometry(), tabs);
        QCOMPARE(window.StatusPane()->width(), start.width() + 200 - 100);
    }

    void enterIsRoutedByFocusAndNeverCloses()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.SearchButton()->setFocus();
        QTRY_VERIFY(window.SearchButton()->hasFocus());
        window.SearchBox()->setText("report");
        QTest::keyClick(window.SearchButton(), Qt::Key_Return); // elsewhere: nothing
        QCOMPARE(window.StatusText(), QStringLiteral("Lumidex ready!"));
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible());
    }

    void theMenuButtonShowsTheMenuBelowIt()
    {
        CMainDlg window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QStringList items;
        for (const QAction* action : window.Menu()->actions())
            items << (action->isSeparator() ? QStringLiteral("-") : action->text());
        QCOMPARE(items, (QStringList{"Refresh Index", "&Options", "-", "&About", "&Close"}));
        QStringList refresh;
        for (const QAction* action : window.Menu()->actions().front()->menu()->actions())
            refresh << action->text();
        QCOMPARE(refresh, (QStringList{"Start Now!", "Pause", "Stop"}));
        QCOMPARE(window.ActionRefreshStart()->text(), QStringLiteral("Start Now!"));
        QCOMPARE(window.ActionRefreshPause()->text(), QStringLiteral("Pause"));
        QCOMPARE(window.ActionRefreshStop()->text(), QStringLiteral("Stop"));
        QCOMPARE(window.ActionOptions()->text(), QStringLiteral("&Options"));
        QCOMPARE(window.ActionAbout()->text(), QStringLiteral("&About"));
        QCOMPARE(window.ActionClose()->text(), QStringLiteral("&Close"));

        // A flat button whose icon changes under the pointer.
        const QIcon icon = window.MenuButton()->icon();
        QVERIFY(window.MenuButton()->autoRaise());
        QVERIFY(!icon.pixmap(16, QIcon::Normal).isNull());
        QVERIFY(icon.pixmap(16, QIcon::Normal).toImage() != icon.pixmap(16, QIcon::Active).toImage());
        QVERIFY(!window.windowIcon().isNull());

        QTest::mouseClick(window.MenuButton(), Qt::LeftButton);
        QTRY_VERIFY(window.Menu()->isVisible());
        const QPoint corner = window.MenuButton()->mapToGlobal(QPoint(0, window.MenuButton()->height()));
        QCOMPARE(window.Menu()->pos(), corner);
        window.Menu()->close();
    }

private:
    // Writes the settings file with the defaults as `change` leaves them.
    static void UseOptions(const std::function<void(Options&)>& change)
    {
        Options options;
        change(options);
        QVERIFY(Settings().Save(options));
    }

    std::unique_ptr<TempFolder> m_data;
    std::unique_ptr<ScopedEnv> m_env;
    std::unique_ptr<ScopedEnv> m_config;
};

QTEST_MAIN(MainDlgTest)
#include "MainDlgTest.moc"
