/*
 * Keeps 8-bit item texts in a list model and shows them through a single-selection list view.
 * TListBoxItems holds the lines and only builds a row's display text (cut at kMaxShownBytes,
 * control characters escaped, converted from the ANSI code page) or its rich-text tooltip when the
 * view asks for that row. TListBox wraps the model and replaces its content in one reset. It sets
 * FChangingFromCode around its own selection changes, so SelectionChangedByUser fires only for the
 * user's. Its event overrides keep right-clicks from moving the selection, turn Enter into
 * DoubleClicked, make Ctrl+C copy the full text and keep the user from clearing the selection.
 */
#include "ui/ListBox.h"

#include "platform/CodePage.h"
#include "platform/TextEscape.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTextDocument>

namespace {

constexpr QChar kEllipsis = QChar(0x2026);
// Only this many leading bytes of a long item reach its tooltip. They are escaped after the cut,
// so the escaped text may run longer.
constexpr std::size_t kTooltipBytes = 1000;
constexpr qsizetype kTooltipLineLength = 100;

QString FromAnsi(std::string_view text) {
    return QString::fromStdU16String(platform::AnsiToUtf16(text));
}

// The start of a long item, in lines short enough for a tooltip.
QString TooltipOf(const std::string& line) {
    // Cuts before escaping and converting, so a megabyte-long line is never escaped whole. The
    // result is broken every kTooltipLineLength characters: 250 characters give lines of 100, 100
    // and 50, each ending in a line break, then an ellipsis and the full byte count.
    const QString start = FromAnsi(
        platform::EscapeControlCharacters(std::string_view(line).substr(0, kTooltipBytes)));
    QString wrapped;
    for (qsizetype at = 0; at < start.size(); at += kTooltipLineLength)
        wrapped += start.mid(at, kTooltipLineLength) + QLatin1Char('\n');
    return wrapped + kEllipsis +
           QStringLiteral(" (%1 bytes; Ctrl+C copies the whole text)").arg(line.size());
}

} // namespace

QString ShownItemText(const std::string& line) {
    // Example: a 600-byte line is cut to its first 512 bytes and gets an ellipsis, while a
    // 512-byte line is shown whole.
    const bool cut = line.size() > kMaxShownBytes;
    std::string_view shown(line);
    if (cut)
        shown = shown.substr(0, kMaxShownBytes);
    // Lines with nothing to escape go straight to the conversion.
    QString text = platform::NeedsEscaping(shown)
                       ? FromAnsi(platform::EscapeControlCharacters(shown))
                       : FromAnsi(shown);
    if (cut)
        text += kEllipsis;
    return text;
}

int TListBoxItems::rowCount(const QModelIndex& parent) const {
    // Rows exist only under the invalid root index, so any other parent has none.
    return parent.isValid() ? 0 : static_cast<int>(FLines.size());
}

QVariant TListBoxItems::data(const QModelIndex& index, int role) const {
    // Guards the FLines index against rows the view asks for after a shrink.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const std::string& line = FLines[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole)
        return ShownItemText(line);
    if (role != Qt::ToolTipRole)
        return {};
    // A stored text that starts like markup would otherwise be drawn as such: the tooltip is
    // always given as rich text that shows the plain text.
    QString tooltip = FTooltip ? FTooltip(index.row()) : QString();
    if (tooltip.isEmpty() && line.size() > kMaxShownBytes)
        tooltip = TooltipOf(line);
    if (tooltip.isEmpty())
        return {};
    // Line breaks become breaks in the rich text, so the wrapped lines of TooltipOf keep their
    // shape.
    return Qt::convertFromPlainText(tooltip, Qt::WhiteSpaceNormal);
}

void TListBoxItems::Assign(std::vector<std::string> lines) {
    // One reset for the whole content: views drop their rows and selection at once instead of item
    // by item.
    beginResetModel();
    FLines = std::move(lines);
    endResetModel();
}

TListBox::TListBox(QWidget* parent) : QListView(parent), FItems(this) {
    setModel(&FItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Uniform sizes and a single layout pass let the view size rows from one item instead of
    // measuring every line.
    setUniformItemSizes(true);
    setLayoutMode(QListView::SinglePass);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TListBox::OnSelectionChanged);
}

int TListBox::Count() const {
    return FItems.rowCount();
}

const std::string& TListBox::Item(int index) const {
    // at() throws std::out_of_range for an index outside the items.
    return FItems.Lines().at(static_cast<std::size_t>(index));
}

QString TListBox::DisplayText(int index) const {
    return FItems.data(FItems.index(index), Qt::DisplayRole).toString();
}

QString TListBox::TooltipText(int index) const {
    return FItems.data(FItems.index(index), Qt::ToolTipRole).toString();
}

void TListBox::Clear() {
    Assign({});
}

void TListBox::Assign(std::vector<std::string> lines) {
    // Any selection signal raised while the model resets comes while the flag is set, so it is not
    // taken for the user's.
    FChangingFromCode = true;
    FItems.Assign(std::move(lines));
    FChangingFromCode = false;
}

int TListBox::ItemIndex() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    // Single selection means at most one selected index; an empty selection gives -1.
    return selected.isEmpty() ? -1 : selected.front().row();
}

void TListBox::SetItemIndex(int index) {
    FChangingFromCode = true;
    // An index out of range, including -1, clears the selection. Otherwise the item becomes
    // current and selected, and is scrolled into view.
    if (index >= 0 && index < Count()) {
        const QModelIndex item = FItems.index(index);
        selectionModel()->setCurrentIndex(item, QItemSelectionModel::ClearAndSelect);
        scrollTo(item);
    } else {
        selectionModel()->clear();
    }
    FChangingFromCode = false;
}

void TListBox::OnSelectionChanged() {
    if (!FChangingFromCode)
        emit SelectionChangedByUser();
}

void TListBox::mousePressEvent(QMouseEvent* event) {
    // The right press only takes focus and is swallowed, so the view never sees it and the
    // selection stays on the item the menu is for.
    if (event->button() == Qt::RightButton) {
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    QListView::mousePressEvent(event);
}

void TListBox::mouseDoubleClickEvent(QMouseEvent* event) {
    // The base handler runs first, so the click's selection update lands before DoubleClicked.
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton)
        emit DoubleClicked();
}

void TListBox::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        // The whole stored text, line breaks and all, as the item shows it only in part.
        if (const int index = ItemIndex(); index >= 0)
            QApplication::clipboard()->setText(FromAnsi(Item(index)));
        // With nothing selected, the key is still swallowed and the clipboard is left as it was.
        event->accept();
        return;
    }
    // Enter with no modifier other than the keypad flag acts as a double-click, but only with an
    // item selected; otherwise the view handles it.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && ItemIndex() >= 0 &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        emit DoubleClicked();
        return;
    }
    QListView::keyPressEvent(event);
}

QItemSelectionModel::SelectionFlags TListBox::selectionCommand(const QModelIndex& index,
                                                               const QEvent* event) const {
    const QItemSelectionModel::SelectionFlags command = QListView::selectionCommand(index, event);
    // Ctrl+click and Ctrl+Space would deselect the item, a press or drag off the items would
    // clear the selection; only the program empties it, along with the list.
    if (!event || !command.testAnyFlags(QItemSelectionModel::Clear | QItemSelectionModel::Deselect |
                                        QItemSelectionModel::Toggle))
        return command;
    // A press that would clear the selection off every item changes nothing.
    if (!index.isValid())
        return QItemSelectionModel::NoUpdate;
    // On an item, a clear, deselect or toggle becomes a plain select of that item, so Ctrl+click
    // on the selected item keeps it selected.
    return (command & ~(QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)) |
           QItemSelectionModel::ClearAndSelect;
}
