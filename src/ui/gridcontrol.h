#pragma once

#include <QColor>
#include <QGroupBox>
#include <QPointer>

#include <functional>
#include <optional>

class QPushButton;

namespace dc::ui {

class DataGrid;

// ucGridControl: the new / correct / delete / save / cancel buttons for any
// DataGrid handed to it, with three modes (browsing, adding, editing) that
// show as the grid's background colour.
class GridControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(dc::ui::DataGrid *Grid READ grid WRITE setGrid)
    Q_PROPERTY(bool AllowAddNew READ allowAddNew WRITE setAllowAddNew)
    Q_PROPERTY(bool AllowEdit READ allowEdit WRITE setAllowEdit)
    Q_PROPERTY(bool AllowDelete READ allowDelete WRITE setAllowDelete)
    Q_PROPERTY(bool MassEdit READ massEdit WRITE setMassEdit)
    Q_PROPERTY(QColor ForeColor READ foreColor WRITE setForeColor)
    Q_PROPERTY(QColor BackColor READ backColor)
    Q_PROPERTY(bool Enabled READ frameEnabled)
    Q_PROPERTY(int BorderStyle READ borderStyle)
public:
    enum class Mode { Browsing, Adding, Editing };

    static const QColor kBrowsingColour;
    static const QColor kAddingColour;
    static const QColor kEditingColour;

    explicit GridControl(QWidget *parent = nullptr);

    DataGrid *grid() const { return m_grid; }
    void setGrid(DataGrid *grid);
    bool allowAddNew() const { return m_allowAddNew; }
    void setAllowAddNew(bool on);
    bool allowEdit() const { return m_allowEdit; }
    void setAllowEdit(bool on);
    bool allowDelete() const { return m_allowDelete; }
    void setAllowDelete(bool on);
    bool massEdit() const { return m_massEdit; }
    void setMassEdit(bool on) { m_massEdit = on; }
    QColor foreColor() const;
    void setForeColor(const QColor &colour);
    QColor backColor() const;
    bool frameEnabled() const;
    int borderStyle() const;

    // Asked before a row is deleted: the question to put to the clerk, or
    // nothing when the row must stay (the guard has said why).
    using DeleteGuard = std::function<std::optional<QString>(int row)>;
    void setDeleteGuard(DeleteGuard guard) { m_deleteGuard = std::move(guard); }

    Mode mode() const;
    QPushButton *button(const char *name) const;

    // The buttons' actions.
    void cmdAdd_Click();
    void cmdEdit_Click();
    void cmdDelete_Click();
    bool cmdSave_Click();
    void cmdCancel_Click();

private:
    void toBrowsing(bool enableAllThree);
    void editButtons();
    void afterUpdate();
    void gridError(int dataError);

    QGroupBox *Frame15;
    QPushButton *cmdAdd;
    QPushButton *cmdEdit;
    QPushButton *cmdDelete;
    QPushButton *cmdSave;
    QPushButton *cmdCancel;
    QPointer<DataGrid> m_grid;
    bool m_allowAddNew = true;
    bool m_allowEdit = true;
    bool m_allowDelete = true;
    bool m_massEdit = false;
    DeleteGuard m_deleteGuard;
};

} // namespace dc::ui
