/*
 * Five buttons that drive whichever DataGrid setGrid hands them, through three modes: browsing,
 * with the grid read-only, then adding and editing. Add and Edit turn the grid's allow flags on,
 * tint the grid, and switch the buttons so that only Save and Cancel are live. Save, Cancel and
 * the grid's AfterUpdate go back to browsing. The Allow properties are kept in members so that
 * setGrid and the return to browsing can restore the buttons they permit. A delete asks an
 * optional guard first, then the clerk.
 */
#include "ui/gridcontrol.h"

#include "platform/activitylog.h"
#include "ui/datagrid.h"
#include "ui/objectnames.h"
#include "ui/texts.h"
#include "ui/userprompts.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace dc::ui {

const QColor GridControl::kBrowsingColour(255, 255, 255);
const QColor GridControl::kAddingColour(193, 253, 235);
const QColor GridControl::kEditingColour(251, 218, 176);

GridControl::GridControl(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ucGridControl"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    Frame15 = new QGroupBox(this);
    Frame15->setObjectName(QStringLiteral("Frame15"));
    outer->addWidget(Frame15);
    auto *row = new QHBoxLayout(Frame15);
    auto make = [&](const QString &caption, const char *name) {
        auto *b = named(new QPushButton(caption, Frame15), name);
        // Enter typed in the grid must not press a button for the clerk
        // (the first one would start a new record).
        b->setAutoDefault(false);
        row->addWidget(b);
        return b;
    };
    cmdAdd = make(text::kAddRecord, "cmdAdd");
    cmdEdit = make(text::kEditRecord, "cmdEdit");
    cmdDelete = make(text::kDeleteRecord, "cmdDelete");
    cmdSave = make(text::kSave, "cmdSave");
    cmdCancel = make(text::kCancel, "cmdCancel");
    row->addStretch();
    cmdSave->setEnabled(false);
    cmdCancel->setEnabled(false);
    // Without a grid there is nothing to act on.
    Frame15->setEnabled(false);

    connect(cmdAdd, &QPushButton::clicked, this, &GridControl::cmdAdd_Click);
    connect(cmdEdit, &QPushButton::clicked, this, &GridControl::cmdEdit_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &GridControl::cmdDelete_Click);
    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &GridControl::cmdCancel_Click);
}

QPushButton *GridControl::button(const char *name) const
{
    // Looked up by object name among Frame15's children, such as "cmdSave"; nullptr when no button
    // has that name.
    return Frame15->findChild<QPushButton *>(QLatin1String(name));
}

void GridControl::setGrid(DataGrid *grid)
{
    // Signals of the previous grid are dropped, so its AfterUpdate and Error no longer reach this
    // control.
    if (m_grid)
        disconnect(m_grid, nullptr, this, nullptr);
    m_grid = grid;
    // A null grid only detaches; the frame keeps whatever enabled state it had.
    if (!grid)
        return;
    Frame15->setEnabled(true);
    grid->setAlternatingRowColors(false);
    grid->setFrameShape(QFrame::StyledPanel);
    // Every grid starts in browsing: no adding, updating or deleting through the grid itself, and
    // the browsing colour.
    grid->setAllowAddNew(false);
    grid->setAllowUpdate(false);
    grid->setAllowDelete(false);
    grid->setBackColor(kBrowsingColour);
    cmdAdd->setEnabled(m_allowAddNew);
    cmdEdit->setEnabled(m_allowEdit);
    cmdDelete->setEnabled(m_allowDelete);
    cmdSave->setEnabled(false);
    cmdCancel->setEnabled(false);
    connect(grid, &DataGrid::AfterUpdate, this, &GridControl::afterUpdate);
    connect(grid, &DataGrid::Error, this, [this](int dataError, const QString &) { gridError(dataError); });
}

void GridControl::setAllowAddNew(bool on)
{
    m_allowAddNew = on;
    cmdAdd->setEnabled(on);
}

void GridControl::setAllowEdit(bool on)
{
    m_allowEdit = on;
    cmdEdit->setEnabled(on);
}

void GridControl::setAllowDelete(bool on)
{
    m_allowDelete = on;
    cmdDelete->setEnabled(on);
}

QColor GridControl::foreColor() const
{
    return Frame15->palette().color(QPalette::WindowText);
}

void GridControl::setForeColor(const QColor &colour)
{
    QPalette p = Frame15->palette();
    p.setColor(QPalette::WindowText, colour);
    Frame15->setPalette(p);
}

QColor GridControl::backColor() const
{
    return Frame15->palette().color(QPalette::Window);
}

bool GridControl::frameEnabled() const
{
    return Frame15->isEnabled();
}

int GridControl::borderStyle() const
{
    // 1 for a framed group box, 0 for a flat one.
    return Frame15->isFlat() ? 0 : 1;
}

GridControl::Mode GridControl::mode() const
{
    // The mode is read back from the grid's flags rather than stored. Both flags off is browsing;
    // add-new on (Add sets both flags) is adding; update alone is editing.
    if (!m_grid || (!m_grid->allowAddNew() && !m_grid->allowUpdate()))
        return Mode::Browsing;
    return m_grid->allowAddNew() ? Mode::Adding : Mode::Editing;
}

void GridControl::editButtons()
{
    cmdAdd->setEnabled(false);
    cmdEdit->setEnabled(false);
    cmdDelete->setEnabled(false);
    cmdSave->setEnabled(true);
    cmdCancel->setEnabled(true);
}

void GridControl::cmdAdd_Click()
{
    if (!m_grid)
        return;
    editButtons();
    m_grid->setAllowUpdate(true);
    m_grid->setAllowAddNew(true);
    m_grid->setBackColor(kAddingColour);
}

void GridControl::cmdEdit_Click()
{
    // An empty grid has nothing to correct.
    if (!m_grid || m_grid->rowCount() < 1)
        return;
    editButtons();
    m_grid->setAllowUpdate(true);
    m_grid->setBackColor(kEditingColour);
}

void GridControl::cmdDelete_Click()
{
    // An empty grid has nothing to delete.
    if (!m_grid || m_grid->rowCount() < 1)
        return;
    QString question = text::kDeleteRecordQuestion;
    if (m_deleteGuard) {
        // The guard gets -1 when no row is current.
        const int row = m_grid->currentIndex().isValid() ? m_grid->currentIndex().row() : -1;
        // A guard that returns nothing ends the delete here; otherwise its question replaces the
        // default one.
        const std::optional<QString> guarded = m_deleteGuard(row);
        if (!guarded)
            return;
        question = *guarded;
    }
    // No is the default button, so pressing Enter declines the delete.
    if (prompts().ask(this, text::kWarningTitle, question, QMessageBox::Warning,
                      QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        != QMessageBox::Yes)
        return;
    m_grid->deleteCurrentRow();
    m_grid->setAllowAddNew(false);
    m_grid->setAllowUpdate(false);
}

void GridControl::toBrowsing(bool enableAllThree)
{
    m_grid->setAllowAddNew(false);
    m_grid->setAllowUpdate(false);
    m_grid->setBackColor(kBrowsingColour);
    // enableAllThree turns Add, Edit and Delete on even where the Allow properties are false. Save
    // and Cancel pass false, and the grid's AfterUpdate passes true.
    cmdAdd->setEnabled(enableAllThree || m_allowAddNew);
    cmdEdit->setEnabled(enableAllThree || m_allowEdit);
    cmdDelete->setEnabled(enableAllThree || m_allowDelete);
    cmdSave->setEnabled(false);
    cmdCancel->setEnabled(false);
}

bool GridControl::cmdSave_Click()
{
    if (!m_grid)
        return false;
    QString description;
    // On failure writeCurrentRow fills description, and that text goes to the log.
    if (!m_grid->writeCurrentRow(&description)) {
        // The mode stays, so the row can be corrected or the edit cancelled.
        WriteLog(QStringLiteral("cmdSave_Click: ") + description);
        return false;
    }
    toBrowsing(false);
    return true;
}

void GridControl::cmdCancel_Click()
{
    if (!m_grid)
        return;
    m_grid->cancelUpdate();
    toBrowsing(false);
}

void GridControl::afterUpdate()
{
    // Under MassEdit an update from the grid does not end the current mode.
    if (m_massEdit || !m_grid)
        return;
    toBrowsing(true);
}

void GridControl::gridError(int dataError)
{
    // Only these two have a message of their own; the grid never shows one.
    if (dataError == 515)
        prompts().tell(this, programTitle(), text::kFillAllFields, QMessageBox::NoIcon);
    else if (dataError == 2627)
        prompts().tell(this, programTitle(), text::kDuplicateCode, QMessageBox::NoIcon);
}

} // namespace dc::ui
