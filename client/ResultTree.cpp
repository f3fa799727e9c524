/*
 * Shows the results of one search as a sortable, filterable list and acts on the links the user
 * picks. The constructor sets up the view and then starts the search; insertResult() numbers each
 * arriving result, keeps it in m_results and adds a row if it passes the filter. Rows are rebuilt
 * from m_results when the filter changes, and a row finds its result again through its number.
 * User actions work on the links stored in the rows; the play, save-name and feedback handlers are
 * shared by all trees.
 */
#include "ResultTree.h"

#include "ClientFunctions.h"
#include "DownloadAgent.h"
#include "FeedbackWindow.h"
#include "KadFacade.h"
#include "LoadingWidget.h"
#include "MainWindow.h"
#include "MessageWindow.h"
#include "PlayListWidget.h"
#include "RowButtonDelegate.h"
#include "RowButtons.h"
#include "Settings.h"
#include "SettingsWriter.h"

#include "platform/DataFile.h"

#include <QAction>
#include <QApplication>
#include <QByteArray>
#include <QClipboard>
#include <QDebug>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Columns of the list.
enum Column { NumberColumn, NameColumn, SizeColumn, CategoryColumn, PopularityColumn, OperateColumn };

// Playing more links than this at once asks first.
const int kPlayWithoutAsking = 5;

// One handler for the whole process, built on first use. It stays empty until setPlayHandler()
// fills it, so callers test it before calling.
ResultTreeWidget::PlayHandler& playHandler()
{
	static ResultTreeWidget::PlayHandler handler;
	return handler;
}

ResultTreeWidget::SaveFileNameProvider& saveFileNameProvider()
{
	static ResultTreeWidget::SaveFileNameProvider provider;
	return provider;
}

ResultTreeWidget::FeedbackHandler& feedbackHandler()
{
	static ResultTreeWidget::FeedbackHandler handler;
	return handler;
}

PlayListWidget* mainPlayList()
{
	return theMainWindow ? theMainWindow->playListWidget() : nullptr;
}

QString linkOf(const QTreeWidgetItem* item)
{
	return item->data(NameColumn, Qt::UserRole).toString();
}

// The export's start name; the keyword is the user's text and must not
// lead the dialog into another folder.
QString exportFileName(const QString& keyword, int count)
{
	QString safeKeyword = keyword;
	safeKeyword.replace(QLatin1Char('/'), QLatin1Char('_'));
	safeKeyword.replace(QLatin1Char('\\'), QLatin1Char('_'));
	// Both values go in by one arg() call, so a "%2" inside the keyword is not filled in. Keyword
	// "a/b" with 3 links gives Quillmoor_a_b_3.txt.
	return QStringLiteral("Quillmoor_%1_%2.txt").arg(safeKeyword, QString::number(count));
}

// What a row sorts by in one column: numbers by their user-role value, the
// rest by lower-cased text, compared by UTF-16 code units.
struct SortKey {
	qlonglong number = 0;
	QString text;

	bool operator<(const SortKey& other) const
	{
		return number != other.number ? number < other.number : text < other.text;
	}
};

SortKey sortKey(const QTreeWidgetItem& item, int column)
{
	// These columns compare by value: as text "10" would sort before "9", and a formatted size
	// does not order by bytes. The number cell's user-role value is a string, which toLongLong()
	// converts.
	if (column == NumberColumn || column == SizeColumn || column == PopularityColumn) {
		return {item.data(column, Qt::UserRole).toLongLong(), QString()};
	}
	return {0, item.text(column).toLower()};
}

bool rowLess(const QTreeWidgetItem& left, const QTreeWidgetItem& right, int column)
{
	return sortKey(left, column) < sortKey(right, column);
}

} // namespace

bool ResultTreeWidgetItem::operator<(const QTreeWidgetItem& other) const
{
	// An item outside a list has no tree to name a sort column, so it compares by number.
	const QTreeWidget* tree = treeWidget();
	return rowLess(*this, other, tree ? tree->sortColumn() : NumberColumn);
}

void NoFocusDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
	QStyleOptionViewItem unfocused(option);
	unfocused.state &= ~QStyle::State_HasFocus;
	QStyledItemDelegate::paint(painter, unfocused, index);
}

void ResultTreeWidget::setPlayHandler(PlayHandler handler)
{
	playHandler() = std::move(handler);
}

void ResultTreeWidget::setSaveFileNameProvider(SaveFileNameProvider provider)
{
	saveFileNameProvider() = std::move(provider);
}

void ResultTreeWidget::setFeedbackHandler(FeedbackHandler handler)
{
	feedbackHandler() = std::move(handler);
}

ResultTreeWidget::ResultTreeWidget(const QString& keyword, QWidget* parent)
	: QTreeWidget(parent), m_keyword(keyword)
{
	setHeaderLabels({QStringLiteral("编号"), QStringLiteral("名称"), QStringLiteral("大小"),
		QStringLiteral("格式"), QStringLiteral("热度"), QStringLiteral("操作")});
	setRootIsDecorated(false);
	setUniformRowHeights(true);
	setSelectionBehavior(QAbstractItemView::SelectRows);
	setSelectionMode(QAbstractItemView::ExtendedSelection);
	// Sorted by the header as with Qt's own sorting, which however sorts the
	// whole list again after every inserted row; insertResult puts each row
	// in its place instead.
	header()->setSortIndicatorShown(true);
	header()->setSectionsClickable(true);
	// Set before the signal is connected, so it sorts nothing yet. Later header clicks reach
	// sortItems(), which compares rows through ResultTreeWidgetItem::operator<.
	header()->setSortIndicator(NumberColumn, Qt::AscendingOrder);
	connect(header(), &QHeaderView::sortIndicatorChanged, this,
		[this](int column, Qt::SortOrder order) { sortItems(column, order); });
	setAlternatingRowColors(true);
	header()->setStretchLastSection(false);
	header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
	header()->setSectionResizeMode(OperateColumn, QHeaderView::Fixed);
	// Indexed by Column, so it needs one entry for each column, in the enum's order.
	const int widths[] = {80, 350, 80, 80, 80, 120};
	for (int column = NumberColumn; column <= OperateColumn; ++column) {
		setColumnWidth(column, widths[column]);
	}
	setItemDelegate(new NoFocusDelegate(this));
	// One painter for every row's buttons: a widget per row makes a long
	// search slow to show, scroll and filter.
	m_rowButtons = new RowButtonDelegate(this, [this](const QModelIndex& cell) {
		// The pointer leads into m_results and is null for a cell without a result, so the
		// category is read after the null test. It must not be kept past a change of that list.
		const KadResult* result = resultOf(cell);
		return RowButtonDelegate::Row{result, result && result->category == CategoryVideo};
	});
	setItemDelegateForColumn(OperateColumn, m_rowButtons);
	connect(m_rowButtons->operateWidget(), &OperateWidget::playLink, this, &ResultTreeWidget::playLink);
	connect(m_rowButtons->operateWidget(), &OperateWidget::downloadLink, this, &ResultTreeWidget::downloadLink);

	connect(this, &QWidget::customContextMenuRequested, this, &ResultTreeWidget::customContextMenuRequested);
	connect(this, &QTreeWidget::itemDoubleClicked, this, &ResultTreeWidget::itemDoubleClicked);
	auto* copyShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+C")), this);
	copyShortcut->setContext(Qt::WindowShortcut);
	connect(copyShortcut, &QShortcut::activated, this, &ResultTreeWidget::copySelectedEd2kItem);

	m_loadingWidget = new LoadingWidget(this);
	// The overlay lies over the rows, so clicks must pass through it to reach them.
	m_loadingWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
	m_loadingWidget->start();
	auto* overlay = new QVBoxLayout;
	overlay->setSpacing(10);
	overlay->setContentsMargins(0, 0, 0, 0);
	overlay->addWidget(m_loadingWidget);
	setLayout(overlay);

	buildPopupMenu();
	setContextMenuPolicy(Qt::CustomContextMenu);

	const QByteArray keywordText = m_keyword.toUtf8();
	// Comes last because the search is handed this tree, and both insertResult() and
	// showRefusedNotice() use the loading widget made above. An id of -1 means the search was
	// refused.
	m_searchId = kadFacade().Search(keywordText.constData(), this);
	if (m_searchId == -1) {
		showRefusedNotice();
	}
}

ResultTreeWidget::~ResultTreeWidget()
{
	// The search was handed a pointer to this tree, so it is told to stop while the tree still
	// exists.
	kadFacade().Stop(m_searchId);
}

void ResultTreeWidget::buildPopupMenu()
{
	m_popupMenu = new QMenu(this);
	m_popupMenu->setObjectName(QStringLiteral("popupMenu"));
	m_popupMenu->addAction(QIcon(QStringLiteral(":/Image/menu_play.png")), QStringLiteral("立即播放"),
		this, &ResultTreeWidget::playerCurrentItem);
	m_popupMenu->addAction(QIcon(QStringLiteral(":/Image/menu_favorite.png")), QStringLiteral("收藏资源"),
		this, &ResultTreeWidget::favoriteCurrentItem);
	QMenu* report = m_popupMenu->addMenu(QStringLiteral("举报资源"));
	QAction* sex = report->addAction(QStringLiteral("涉黄资源"), this, &ResultTreeWidget::feedbackCurrentItem);
	// feedbackCurrentItem() tells the two report actions apart by their object names, so a name
	// changed here must be changed there too.
	sex->setObjectName(QStringLiteral("feedbackSexAction"));
	QAction* pirate = report->addAction(QStringLiteral("盗版资源"), this, &ResultTreeWidget::feedbackCurrentItem);
	pirate->setObjectName(QStringLiteral("feedbackPirateAction"));
	m_popupMenu->addSeparator();
	m_popupMenu->addAction(QStringLiteral("复制链接"), this, &ResultTreeWidget::copySelectedEd2kItem);
	m_popupMenu->addAction(QStringLiteral("下载链接"), this, &ResultTreeWidget::downloadSelectedItem);
	m_popupMenu->addSeparator();
	m_popupMenu->addAction(QStringLiteral("导出结果"), this, &ResultTreeWidget::saveSelectedEd2kItem);
}

// A refused search would otherwise spin for ever over an empty list.
void ResultTreeWidget::showRefusedNotice()
{
	m_refusedNotice =
		showNotice(QStringLiteral("搜索未能开始，请关闭此页后重试。"), QStringLiteral("searchRefusedLabel"));
}

void ResultTreeWidget::searchEnded()
{
	m_loadingWidget->stop();
	// Results hidden by the filter still count as found. The label pointer keeps a second call
	// from adding a second notice.
	if (m_results.isEmpty() && !m_endedNotice) {
		m_endedNotice =
			showNotice(QStringLiteral("搜索已结束，没有找到相关结果。"), QStringLiteral("searchEndedLabel"));
	}
}

QLabel* ResultTreeWidget::showNotice(const QString& text, const QString& objectName)
{
	m_loadingWidget->stop();
	m_loadingWidget->hide();
	auto* notice = new QLabel(text, this);
	notice->setObjectName(objectName);
	notice->setTextFormat(Qt::PlainText);
	notice->setAlignment(Qt::AlignCenter);
	notice->setAttribute(Qt::WA_TransparentForMouseEvents);
	layout()->addWidget(notice);
	return notice;
}

void ResultTreeWidget::searchLeftOut(quint64 leftOut)
{
	if (!m_leftOutNotice) {
		m_leftOutNotice = new QLabel(this);
		m_leftOutNotice->setObjectName(QStringLiteral("searchLeftOutLabel"));
		m_leftOutNotice->setTextFormat(Qt::PlainText);
		m_leftOutNotice->setAlignment(Qt::AlignCenter);
		// A child made after its parent is on screen stays hidden until it is shown. Later calls
		// replace the number in the text rather than add to it.
		m_leftOutNotice->show();
	}
	m_leftOutNotice->setText(QStringLiteral("另有 %1 条结果因超出容量限制未能显示。").arg(leftOut));
	updateGeometries();
}

void ResultTreeWidget::updateGeometries()
{
	// The base class goes first because it sets margins of its own for the header, with no room at
	// the bottom.
	QTreeWidget::updateGeometries();
	if (!m_leftOutNotice) {
		return;
	}
	// The line takes its own room below the rows, so that it hides none.
	const int lineHeight = m_leftOutNotice->sizeHint().height();
	const int headerHeight = header()->isHidden() ? 0 : header()->height();
	// The margins are set together, so the header's height has to be given again or the rows would
	// slide under it.
	if (viewportMargins().bottom() != lineHeight || viewportMargins().top() != headerHeight) {
		setViewportMargins(0, headerHeight, 0, lineHeight);
	}
	const QRect area = viewport()->geometry();
	// QRect::bottom() is the last pixel line inside the area: a viewport from y 25 with height 400
	// ends at 424, and the label starts at 425.
	m_leftOutNotice->setGeometry(area.left(), area.bottom() + 1, area.width(), lineHeight);
}

bool ResultTreeWidget::isLoading() const
{
	return m_loadingWidget->isRunning();
}

void ResultTreeWidget::setFilter(const QString& filterText, const QStringList& categories)
{
	// A rebuild deletes every row and with it the selection, so an unchanged filter must leave the
	// list alone.
	if (filterText == m_filterText && categories == m_categories) {
		return;
	}
	m_filterText = filterText;
	m_categories = categories;
	rebuildRows();
}

void ResultTreeWidget::insertResult(KadResult& result)
{
	m_loadingWidget->stop();
	// A removal leaves the counter alone, so numbers rise along m_results and are not used twice;
	// resultOf() relies on that order. The number is also written to the caller's object.
	result.number = ++m_resultCounter;
	m_results.append(result);
	if (passesFilter(result)) {
		// Filled before it joins the list, so the sorted insert sees its values.
		QTreeWidgetItem* item = makeRow(m_results.constLast());
		insertTopLevelItem(sortedRow(*item), item);
	}
	// The title counts every result held, shown or not: 12 results of which the filter lets 3
	// through still give "[12]".
	emit updateTabTitle(QStringLiteral("%1 [%2]").arg(m_keyword, QString::number(m_results.size())), this);
}

void ResultTreeWidget::removeResult(const QString& hash, quint64 size)
{
	const auto found = std::find_if(m_results.begin(), m_results.end(),
		[&hash, size](const KadResult& result) { return result.size == size && result.hash == hash; });
	if (found == m_results.end()) {
		return;
	}
	// Read before the erase, after which the iterator is no longer valid. The row is found by this
	// number; a result the filter hides has no row, and the loop then removes nothing.
	const QString number = QString::number(found->number);
	for (int row = 0; row < topLevelItemCount(); ++row) {
		if (topLevelItem(row)->data(NumberColumn, Qt::UserRole).toString() == number) {
			delete takeTopLevelItem(row);
			break;
		}
	}
	m_results.erase(found);
	emit updateTabTitle(QStringLiteral("%1 [%2]").arg(m_keyword, QString::number(m_results.size())), this);
}

bool ResultTreeWidget::passesFilter(const KadResult& result) const
{
	// Both tests must pass, and an empty filter part lets everything through. Case counts: "abc"
	// does not match "ABC".
	if (!m_filterText.isEmpty() && !result.name.contains(m_filterText, Qt::CaseSensitive)) {
		return false;
	}
	return m_categories.isEmpty() || m_categories.contains(result.category, Qt::CaseSensitive);
}

QTreeWidgetItem* ResultTreeWidget::makeRow(const KadResult& result)
{
	// Cells show text, while the user-role values carry what sorting and the actions need. The row
	// belongs to the caller until it is inserted into the list.
	auto* item = new ResultTreeWidgetItem;
	const QString number = QString::number(result.number);
	item->setText(NumberColumn, number);
	item->setData(NumberColumn, Qt::UserRole, number);
	item->setText(NameColumn, result.name);
	item->setData(NameColumn, Qt::UserRole, result.link);
	item->setText(SizeColumn, fileSizeText(result.size));
	item->setData(SizeColumn, Qt::UserRole, qulonglong(result.size));
	item->setText(CategoryColumn, result.category);
	item->setText(PopularityColumn, QString::number(result.popularity));
	item->setData(PopularityColumn, Qt::UserRole, uint(result.popularity));
	return item;
}

// All rows go and the passing results come back as one batch, in the order
// they would have taken one by one: sorted by the header, and among equal
// rows the later result first.
void ResultTreeWidget::rebuildRows()
{
	clear();
	const int column = sortColumn();
	const bool ascending = header()->sortIndicatorOrder() == Qt::AscendingOrder;
	std::vector<std::pair<SortKey, QTreeWidgetItem*>> rows;
	// Newest first, so that the stable sort keeps the later of two equal rows in front. Sizes 700,
	// 300, 700 for results 1 to 3 give the order 2, 3, 1 ascending and 3, 1, 2 descending.
	for (int i = m_results.size() - 1; i >= 0; --i) {
		if (passesFilter(m_results.at(i))) {
			QTreeWidgetItem* item = makeRow(m_results.at(i));
			rows.emplace_back(sortKey(*item, column), item);
		}
	}
	std::stable_sort(rows.begin(), rows.end(), [ascending](const auto& left, const auto& right) {
		// Descending swaps the operands; reversing an ascending list instead would put the older
		// of two equal rows first.
		return ascending ? left.first < right.first : right.first < left.first;
	});
	QList<QTreeWidgetItem*> items;
	items.reserve(int(rows.size()));
	for (const auto& row : rows) {
		items.append(row.second);
	}
	insertTopLevelItems(0, items);
}

const KadResult* ResultTreeWidget::resultOf(const QModelIndex& cell) const
{
	const QTreeWidgetItem* item = itemFromIndex(cell);
	// Results are numbered from 1 in arrival order and kept in that order;
	// some may have been taken out.
	const int number = item ? item->data(NumberColumn, Qt::UserRole).toInt() : 0;
	const auto found = std::lower_bound(m_results.begin(), m_results.end(), number,
		[](const KadResult& result, int wanted) { return result.number < wanted; });
	// lower_bound gives the first number not below the wanted one, so equality is still tested:
	// with 1, 3, 4 left, asking for 2 finds 3 and returns null. An index without an item asks for
	// 0, which no result has.
	return found != m_results.end() && found->number == number ? &*found : nullptr;
}

int ResultTreeWidget::sortedRow(const QTreeWidgetItem& item) const
{
	const int column = sortColumn();
	const bool ascending = header()->sortIndicatorOrder() == Qt::AscendingOrder;
	// The first row the new one sorts before (before equal rows, as Qt does).
	int low = 0;
	int high = topLevelItemCount();
	while (low < high) {
		const int middle = low + (high - low) / 2;
		const QTreeWidgetItem& row = *topLevelItem(middle);
		// For sizes 10, 20, 20, 30 and a new 20, ascending, the middles are rows 2, 1 and 0; row 0
		// alone sorts before the new one, so the answer is 1. The rows must already be in header
		// order.
		const bool rowFirst = ascending ? rowLess(row, item, column) : rowLess(item, row, column);
		if (rowFirst) {
			low = middle + 1;
		} else {
			high = middle;
		}
	}
	return low;
}

QStringList ResultTreeWidget::selectedLinks() const
{
	QStringList links;
	// Walking the rows gives the links in the order shown, not the order in which they were
	// selected.
	for (int row = 0; row < topLevelItemCount(); ++row) {
		const QTreeWidgetItem* item = topLevelItem(row);
		if (item->isSelected()) {
			links.append(linkOf(item));
		}
	}
	return links;
}

QStringList ResultTreeWidget::shownLinks() const
{
	QStringList links;
	links.reserve(topLevelItemCount());
	for (int row = 0; row < topLevelItemCount(); ++row) {
		links.append(linkOf(topLevelItem(row)));
	}
	return links;
}

void ResultTreeWidget::customContextMenuRequested(QPoint pos)
{
	// The position arrives in viewport coordinates; mapping it from the tree itself would be off
	// by the header's height.
	m_popupMenu->popup(viewport()->mapToGlobal(pos));
}

void ResultTreeWidget::itemDoubleClicked(QTreeWidgetItem* item, int)
{
	if (!item) {
		return;
	}
	const QString link = linkOf(item);
	// DoubleClick is read at each double click; a value outside the three cases does nothing.
	switch (DoubleClick) {
	case DoubleClickPlay:
		playLink({link});
		break;
	case DoubleClickDownload:
		downloadLink({link});
		break;
	case DoubleClickCopy:
		QGuiApplication::clipboard()->setText(link);
		break;
	default:
		break;
	}
}

void ResultTreeWidget::playerCurrentItem()
{
	playLink(selectedLinks());
}

void ResultTreeWidget::favoriteCurrentItem()
{
	for (int row = 0; row < topLevelItemCount(); ++row) {
		const QTreeWidgetItem* item = topLevelItem(row);
		if (!item->isSelected() || item->text(CategoryColumn) != CategoryVideo) {
			continue;
		}
		const QString link = linkOf(item);
		if (Favorite.contains(link, Qt::CaseSensitive)) {
			continue;
		}
		Favorite.append(link);
		settingsChanged();
		// Without a main window there is no play list to update, and the stored favourites alone
		// change.
		if (PlayListWidget* playList = mainPlayList()) {
			playList->addFavoriteItem(link);
		}
	}
}

void ResultTreeWidget::feedbackCurrentItem()
{
	// sender() is valid just while the slot runs from the signal, so the type is settled here and
	// travels with the queued call. Another sender, or none, counts as FeedbackBug.
	const QString action = sender() ? sender()->objectName() : QString();
	int type = FeedbackBug;
	if (action == QLatin1String("feedbackSexAction")) {
		type = FeedbackPornography;
	} else if (action == QLatin1String("feedbackPirateAction")) {
		type = FeedbackPiracy;
	}
	for (const QString& link : selectedLinks()) {
		const QString text = QStringLiteral("关键字：%1\r\n链接：%2").arg(m_keyword, link);
		if (const FeedbackHandler& handler = feedbackHandler()) {
			// Queued, so this slot returns before the handler runs. The lambda holds its own copy
			// of the handler, and the call is dropped if this tree is deleted first.
			QMetaObject::invokeMethod(this, [handler, type, text] { handler(type, text); }, Qt::QueuedConnection);
		} else if (theMainWindow) {
			QMetaObject::invokeMethod(theMainWindow, "showFeedbackWindow", Qt::QueuedConnection,
				Q_ARG(int, type), Q_ARG(QString, text));
		}
	}
}

void ResultTreeWidget::copySelectedEd2kItem()
{
	QGuiApplication::clipboard()->setText(selectedLinks().join(QLatin1Char('\n')));
}

void ResultTreeWidget::saveSelectedEd2kItem()
{
	// Exports every row shown, in list order, whatever is selected; results the filter hides are
	// left out.
	const QStringList links = shownLinks();
	const QString startName = exportFileName(m_keyword, links.size());
	const QString caption = QStringLiteral("导出结果");
	const QString filter = QStringLiteral("txt (*.txt)");
	const QString path = saveFileNameProvider()
		? saveFileNameProvider()(this, caption, startName, filter)
		: QFileDialog::getSaveFileName(this, caption, startName, filter);
	if (path.isEmpty()) {
		return;
	}
	std::string why;
	// Links are written as UTF-8 with CR LF between them and none after the last. A failure is
	// logged with its cause, while the user is told the path.
	if (!platform::WriteFileAtomically(QFile::encodeName(path).toStdString(),
			links.join(QStringLiteral("\r\n")).toStdString(), std::nullopt, &why)) {
		qWarning().noquote() << "link list not exported:" << QString::fromStdString(why);
		MessageWindow::instance().showMessage(QStringLiteral("提示"),
			QStringLiteral("无法写入文件：%1").arg(path));
	}
}

void ResultTreeWidget::downloadSelectedItem()
{
	downloadLink(selectedLinks());
}

void ResultTreeWidget::playLink(QStringList links)
{
	// Five links start at once; six ask a single time for the whole batch, and a refusal plays and
	// records nothing.
	if (links.size() > kPlayWithoutAsking
		&& !MessageWindow::instance().showMessage(QStringLiteral("提示"),
			QStringLiteral("一次播放5部以上影片可能会导致系统无响应，确定继续？"), true)) {
		return;
	}
	for (const QString& link : qAsConst(links)) {
		if (playHandler()) {
			playHandler()(ed2kDisplayName(link), link);
		}
		// Playing comes before this test, so a link already in the history plays again but is not
		// listed twice.
		if (History.contains(link, Qt::CaseSensitive)) {
			continue;
		}
		History.append(link);
		settingsChanged();
		if (PlayListWidget* playList = mainPlayList()) {
			playList->addHistoryItem(link);
		}
	}
}

void ResultTreeWidget::downloadLink(QStringList links)
{
	downloadLinks(links);
}

void ResultTreeWidget::loadFinish(QUrl& url, QByteArray& content)
{
	Q_UNUSED(url);
	qDebug() << content;
}
