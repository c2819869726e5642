#pragma once

#include <QLabel>

// What the results list says while there is no index yet, in place of an
// empty list: that the index is being built, with the count found so far.
// Lies over the list's viewport, at its size, and lets every click through.
class IndexingNotice : public QLabel {
    Q_OBJECT

public:
    explicit IndexingNotice(QWidget* viewport);

    // Building: `found` entries so far (none told yet when negative).
    void ShowBuilding(int found);
    // No run under way yet, or the last one failed for `reason`.
    void ShowWaiting(const QString& reason = {});

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};
