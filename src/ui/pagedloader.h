#pragma once

#include <QObject>

#include <functional>

class QTableView;

namespace dc::ui {

// Reads a grid's rows a page at a time, so a list of any length opens at
// once: the first page (or as many rows as were shown) on reload, the next
// page when the view is scrolled to its end.
class PagedLoader : public QObject {
    Q_OBJECT
public:
    // Appends up to `count` rows after those in the grid (after clearing it
    // when `fromStart`); returns how many it appended, or -1 after an error
    // it has reported.
    using Fetch = std::function<int(int count, bool fromStart)>;

    PagedLoader(QTableView *view, Fetch fetch, int pageSize, QObject *parent = nullptr);

    void reload();
    void loadMore();
    bool hasMore() const { return m_more; }
    int loaded() const { return m_loaded; }

private:
    QTableView *m_view;
    Fetch m_fetch;
    int m_pageSize;
    int m_loaded = 0;
    bool m_more = false;
};

} // namespace dc::ui
