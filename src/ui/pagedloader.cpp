#include "ui/pagedloader.h"

#include <QScrollBar>
#include <QTableView>

#include <algorithm>

namespace dc::ui {

PagedLoader::PagedLoader(QTableView *view, Fetch fetch, int pageSize, QObject *parent)
    : QObject(parent), m_view(view), m_fetch(std::move(fetch)), m_pageSize(pageSize)
{
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (m_more && value == m_view->verticalScrollBar()->maximum())
            loadMore();
    });
}

void PagedLoader::reload()
{
    // As many rows as the clerk had scrolled through, so a refresh after
    // every item does not throw the view back to the first page.
    const int wanted = std::max(m_pageSize, m_loaded);
    const int got = m_fetch(wanted, true);
    m_loaded = std::max(got, 0);
    m_more = got == wanted;
}

void PagedLoader::loadMore()
{
    if (!m_more)
        return;
    const int got = m_fetch(m_pageSize, false);
    m_loaded += std::max(got, 0);
    m_more = got == m_pageSize;
}

} // namespace dc::ui
