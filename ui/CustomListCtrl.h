#pragma once

#include "search/ResultList.h"
#include "ui/index/SearchWorker.h"

#include <QIcon>
#include <QTableView>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QDrag;
class QMenu;
class ResultListModel;

// The results list: a view of the columns "Name", "Folder", "Size" and
// "Modified" (hidden until the user shows it from the header's menu) over the
// result list of the latest search, which it owns. A click on a header asks
// for the rows in that column's order, a second click the other way round;
// the columns shown and the order are kept for the next start. Rows are only read when
// drawn; type icons come from the icon theme by the name's MIME type and are
// cached per extension. Its popup menu and Enter, double-click and the
// window's routing act on the marked row, the current one; Ctrl+C, "Copy
// Path" and a drag carry every selected row. A cell too narrow for its text
// shows the whole text in a tooltip.
class CCustomListCtrl : public QTableView {
    Q_OBJECT

public:
    // The icon-cache key every folder shares: 32 hexadecimal digits, which no
    // file's extension can be taken for.
    static constexpr const char* kFolderIconKey = "5f0c1d6ba8e2473991c4e0a7d3b8f621";

    explicit CCustomListCtrl(QWidget* parent = nullptr);
    ~CCustomListCtrl() override;

    // Attaches the columns, sized from the list's width at this moment,
    // once; a second call changes nothing. Always true.
    bool SetupList();
    // What the user chose of the columns shown and of the order, as the
    // settings file keeps it under [Window] ("Columns", "SortColumn",
    // "SortOrder"), and putting back what it kept; a value missing or not
    // understood leaves that choice as at a first start.
    QVariantMap Choices() const;
    void RestoreChoices(const QVariantMap& saved);
    // The order the rows are asked to come in; none: as the search found them.
    const std::optional<SortOrder>& Order() const { return m_order; }
    // Shows `column` (Name always shows), or hides it; kept for the next start.
    void ShowColumn(int column, bool shown);
    QMenu* HeaderMenu() const { return m_headerMenu; }
    // Shows `results` (null shows nothing), releasing the list shown before.
    void SetResults(std::shared_ptr<const ResultList> results);

    // The index of the record's icon in the list's images; -1 for none. The
    // file itself is never looked at, only its name.
    int GetIconIndex(const ResultItem& record);
    static std::string IconCacheKey(const ResultItem& record);
    QIcon IconAt(int index) const;
    const std::unordered_map<std::string, int>& IconCache() const { return m_iconCache; }

    // The marked row's record, or none when no row is marked.
    std::optional<ResultItem> SelectedRecord() const;
    // The folder that holds the marked row's file or folder.
    std::optional<std::string> GetSelectedFolder() const;
    // The marked row's own full path: a folder's path, or a file's folder
    // and name joined.
    std::optional<std::string> GetSelectedPath() const;
    // The full paths of every selected row, in the list's order.
    std::vector<std::string> SelectedPaths() const;

    // The file actions on the marked row; nothing when no row is marked.
    void OnOpen();
    void OnOpenFolder();
    void OnProperties();
    // Puts the selected rows' full paths on the clipboard.
    void OnCopyPaths();

    ResultListModel* Model() const { return m_model; }
    QMenu* PopupMenu() const { return m_popup; }
    QAction* ActionOpen() const { return m_actionOpen; }
    QAction* ActionOpenFolder() const { return m_actionOpenFolder; }
    QAction* ActionProperties() const { return m_actionProperties; }
    QAction* ActionCopyPath() const { return m_actionCopyPath; }

signals:
    // A left double-click anywhere in the list, on a row or below the last.
    void DoubleClicked();
    // The user asked for the rows in another order (a click on a header).
    void sortRequested(const SortOrder& order);
    // The user showed or hid a column or chose another order.
    void choicesChanged();
    // Open or Open Folder could not be done; the reason is a sentence.
    void actionFailed(const QString& reason);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void startDrag(Qt::DropActions) override;
    // Runs a drag the list has prepared; what the drop did.
    virtual Qt::DropAction RunDrag(QDrag* drag);

private:
    void FillLastColumn();
    void MakeRoom();
    void OnHeaderClicked(int column);
    std::optional<std::string> PathOfRow(int row) const;
    void ShowOwnProperties(const std::string& path);

    ResultListModel* m_model;
    bool m_columnsSet = false;
    std::unordered_map<std::string, int> m_iconCache;
    std::vector<QIcon> m_images;

    QMenu* m_popup;
    QAction* m_actionOpen;
    QAction* m_actionOpenFolder;
    QAction* m_actionCopyPath;
    QAction* m_actionProperties;
    QMenu* m_headerMenu;
    std::optional<SortOrder> m_order;
    // The column that takes what the others leave, and its width before.
    int m_filler = -1;
    int m_fillerWidth = 0;
};
