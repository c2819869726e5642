/*
 * Searches a fixture index and follows chosen rows out of the results list through the clipboard,
 * a drag and a tooltip. One index and one Searcher serve all the tests, while each test starts
 * with a new list on screen and a known text on the clipboard. Show has to fill the list before
 * Select or IndexOf is called, as both find rows by the text displayed. Copied and dragged paths
 * are checked in two forms, readable text and percent-encoded URIs.
 */
#include "FixtureIndex.h"
#include "search/Searcher.h"
#include "support/TempFolder.h"
#include "ui/CustomListCtrl.h"
#include "ui/ResultListModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDrag>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QToolTip>

#include <memory>

namespace {

// The bytes 0xFF and 0xFE never occur in UTF-8, so this name cannot be turned into a QString
// without loss. The readable text shows a replacement character for each, while the URI has to
// keep them as %FF%FE, or the file could not be found again from it.
constexpr const char* kOddName = "bad\xff\xfe name.txt";
constexpr const char* kLongName = "a name far too long for the narrow column it is shown in.txt";

std::vector<FixtureRow> TransferRows()
{
    std::vector<FixtureRow> rows = FixtureRows();
    rows.push_back({"/home/ann", "/home/ann/odd names", FILETYPE_FOLDER, 0});
    rows.push_back({"/home/ann/odd names", kOddName, FILETYPE_DOCUMENT, 10});
    rows.push_back({"/home/ann/odd names", kLongName, FILETYPE_DOCUMENT, 10});
    return rows;
}

// The list with the drag it would start kept, instead of handed to the desktop.
class DragRecordingList : public CCustomListCtrl {
public:
    int drags = 0;
    QByteArray uris;
    QString text;

protected:
    // Returning without calling exec on the drag starts no drag loop, which would otherwise wait
    // for a drop. The data is copied out here because the test looks at it only after the mouse
    // events, when the QDrag may be gone. CopyAction tells the caller that the drop was accepted
    // as a copy.
    Qt::DropAction RunDrag(QDrag* drag) override
    {
        ++drags;
        uris = drag->mimeData()->data(QStringLiteral("text/uri-list"));
        text = drag->mimeData()->text();
        return Qt::CopyAction;
    }
};

} // namespace

// What leaves the results list for other programs: copied paths, dragged
// files, and the whole text of a cell cut off.
class ListTransferTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const std::string path = m_folder / "Lumidex.db";
        QVERIFY(WriteFixtureIndex(path, TransferRows()));
        // Opened only once the file has been written.
        m_db = std::make_unique<Searcher>(path);
    }

    void init()
    {
        m_list = std::make_unique<DragRecordingList>();
        m_list->resize(700, 400);
        m_list->SetupList();
        m_list->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_list.get()));
        // The clipboard outlives a single test, so it is set to a known text each time; a test can
        // then tell that a copy left it alone.
        QApplication::clipboard()->setText(QStringLiteral("before"));
    }

    void ctrlCCopiesTheFullPathsOfTheSelectedRows()
    {
        Show("report");
        // Selected in another order than the list shows, so the expected text proves that paths
        // are copied by row position and not by when each row was selected.
        Select({"REPORT.TXT", "reports", "Annual report 2026.pdf"});
        m_list->setFocus();
        QTest::keyClick(m_list.get(), Qt::Key_C, Qt::ControlModifier);

        // In the list's order, a folder by its own path.
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), QStringLiteral("/home/ann/Documents/Annual report 2026.pdf\n"
                                                "/home/ann/Documents/REPORT.TXT\n"
                                                "/home/ann/Documents/reports"));
        // In text/uri-list every line ends with CRLF, the last one too, while the plain text has a
        // line feed only between paths.
        QCOMPARE(copied->data("text/uri-list"), QByteArray("file:///home/ann/Documents/Annual%20report%202026.pdf\r\n"
                                                           "file:///home/ann/Documents/REPORT.TXT\r\n"
                                                           "file:///home/ann/Documents/reports\r\n"));
        QCOMPARE(copied->urls().size(), 3);
        QCOMPARE(copied->urls().front().toLocalFile(), QStringLiteral("/home/ann/Documents/Annual report 2026.pdf"));
    }

    void copyPathKeepsEveryByteInTheUri()
    {
        Show("bad");
        Select({QString::fromUtf8(kOddName)});
        QVERIFY(m_list->PopupMenu()->actions().contains(m_list->ActionCopyPath()));
        QCOMPARE(m_list->ActionCopyPath()->text(), QStringLiteral("Copy Path"));
        m_list->ActionCopyPath()->trigger();
        const QMimeData* copied = QApplication::clipboard()->mimeData();
        QCOMPARE(copied->data("text/uri-list"), QByteArray("file:///home/ann/odd%20names/bad%FF%FE%20name.txt\r\n"));
        QCOMPARE(copied->text(), QStringLiteral("/home/ann/odd names/bad\uFFFD\uFFFD name.txt"));
    }

    void copyWithNothingSelectedLeavesTheClipboard()
    {
        Show("report");
        m_list->clearSelection();
        m_list->setFocus();
        QTest::keyClick(m_list.get(), Qt::Key_C, Qt::ControlModifier);
        // The key and the menu action are both tried: neither may replace the clipboard's text
        // with an empty one.
        m_list->ActionCopyPath()->trigger();
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("before"));
    }

    void rowsDragOutAsFileUrls()
    {
        Show("report");
        Select({"report draft.txt", QString::fromUtf8("report-q1.pdf")});
        const QPoint from = m_list->visualRect(IndexOf("report draft.txt")).center();
        QTest::mousePress(m_list->viewport(), Qt::LeftButton, {}, from);
        // The press lands on a row already selected, so both selected rows go along. A press
        // becomes a drag only once the pointer has moved by Qt's start distance, 10 pixels by
        // default: the step of 5 stays below it and the step of 60 passes it.
        QTest::mouseMove(m_list->viewport(), from + QPoint(5, 0));
        QTest::mouseMove(m_list->viewport(), from + QPoint(60, 0));
        QTest::mouseRelease(m_list->viewport(), Qt::LeftButton, {}, from + QPoint(60, 0));
        QCOMPARE(m_list->drags, 1);
        QCOMPARE(m_list->uris, QByteArray("file:///home/ann/Documents/report%20draft.txt\r\n"
                                          "file:///home/ann/Documents/reports/report-q1.pdf\r\n"));
        QCOMPARE(m_list->text, QStringLiteral("/home/ann/Documents/report draft.txt\n"
                                              "/home/ann/Documents/reports/report-q1.pdf"));
    }

    void aCutOffCellShowsItsWholeTextInATooltip()
    {
        Show("name");
        QHeaderView* columns = m_list->horizontalHeader();
        columns->resizeSection(ResultListModel::kName, 120);
        columns->resizeSection(ResultListModel::kFolder, 120);

        const QModelIndex longName = IndexOf(kLongName);
        QVERIFY(ToolTipAt(longName) == QString::fromUtf8(kLongName));
        QVERIFY(ToolTipAt(longName.siblingAtColumn(ResultListModel::kFolder)) == QStringLiteral("/home/ann/odd names"));

        // Wide enough: no tooltip.
        columns->resizeSection(ResultListModel::kName, 600);
        QVERIFY(ToolTipAt(longName).isEmpty());
    }

private:
    void Show(const char* text)
    {
        auto found = m_db->Query(text, 0);
        QVERIFY2(found, found ? "" : found.Reason().c_str());
        m_list->SetResults(std::move(*found));
    }

    // Compares displayed texts, so a name with undecodable bytes must be passed as fromUtf8 gives
    // it. The first match wins; without one it warns and returns an invalid index.
    QModelIndex IndexOf(const QString& name) const
    {
        const QAbstractItemModel* model = m_list->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data().toString() == name)
                return model->index(row, 0);
        qWarning() << "no row" << name;
        return {};
    }

    void Select(std::initializer_list<QString> names)
    {
        // Select adds to what is there, so clearing first makes the selection just the names
        // given. The Rows flag widens each cell to its whole row.
        m_list->clearSelection();
        for (const QString& name : names)
            m_list->selectionModel()->select(IndexOf(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // The tooltip the cell shows when the pointer rests on it; empty for none.
    QString ToolTipAt(const QModelIndex& index)
    {
        const QPoint at = m_list->visualRect(index).center();
        // Sending the help event directly stands for the pointer resting on the cell, without
        // moving the real one or waiting for the hover delay.
        QHelpEvent help(QEvent::ToolTip, at, m_list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(m_list->viewport(), &help);
        // That no tooltip comes can only be told by waiting: after 300 ms without one the answer
        // is empty.
        if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 300))
            return {};
        const QString text = QToolTip::text();
        // Hidden, and waited for below, or the next call would find this tooltip still visible and
        // return its text.
        QToolTip::hideText();
        (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); });
        return text;
    }

    // Members are destroyed in reverse order: the list first, then the Searcher, and last the
    // folder holding the index file it was opened on.
    TempFolder m_folder;
    std::unique_ptr<Searcher> m_db;
    std::unique_ptr<DragRecordingList> m_list;
};

QTEST_MAIN(ListTransferTest)
#include "ListTransferTest.moc"
