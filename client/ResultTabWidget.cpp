/*
 * Keeps one result tree per tab and routes search events to the trees by search id. The dispatch
 * calls all pass through forEachTreeOf(), while the filter goes to the current tree alone; another
 * tree receives it when its tab becomes current. Titles travel the other way, from a tree's signal
 * to the text of its tab.
 */
#include "ResultTabWidget.h"

#include "KadResult.h"
#include "ResultTree.h"

ResultTabWidget::ResultTabWidget(QWidget* parent)
	: QTabWidget(parent)
{
	setTabsClosable(true);
	connect(this, &QTabWidget::currentChanged, this, &ResultTabWidget::on_resultTabWidget_currentChanged);
	connect(this, &QTabWidget::tabCloseRequested, this, &ResultTabWidget::on_resultTabWidget_tabCloseRequested);
}

void ResultTabWidget::addSearch(const QString& keyword)
{
	auto* tree = new ResultTreeWidget(keyword, this);
	connect(tree, &ResultTreeWidget::updateTabTitle, this, &ResultTabWidget::updateTabTitle);
	m_keywords.append(keyword);
	// The current-changed slot hands the new tree the stored filter before
	// its first result can arrive.
	const int index = addTab(tree, keyword);
	// The first tab already becomes current inside addTab(); for later tabs this call makes the
	// change that brings the filter.
	setCurrentIndex(index);
}

void ResultTabWidget::setFilter(const QString& filterText, const QStringList& categories)
{
	if (filterText == m_filterText && categories == m_categories) {
		return;
	}
	m_filterText = filterText;
	m_categories = categories;
	if (auto* tree = qobject_cast<ResultTreeWidget*>(currentWidget())) {
		tree->setFilter(m_filterText, m_categories);
	}
}

bool ResultTabWidget::forEachTreeOf(uint32_t searchId, const std::function<void(ResultTreeWidget&)>& action)
{
	bool found = false;
	// The count is read on every step: a tree's slots may close tabs.
	for (int index = 0; index < count(); ++index) {
		auto* tree = qobject_cast<ResultTreeWidget*>(widget(index));
		// The sign is tested before the cast: a refused search has -1, which as uint32_t would be
		// 4294967295 and could equal a real id.
		if (!tree || tree->searchId() < 0 || uint32_t(tree->searchId()) != searchId) {
			continue;
		}
		action(*tree);
		found = true;
	}
	return found;
}

bool ResultTabWidget::dispatchResult(uint32_t searchId, const KadResult& result)
{
	return forEachTreeOf(searchId, [&result](ResultTreeWidget& tree) {
		// insertResult() writes the row number into its argument, so each tree gets its own copy.
		KadResult copy = result;
		tree.insertResult(copy);
	});
}

void ResultTabWidget::dispatchSearchEnded(uint32_t searchId)
{
	forEachTreeOf(searchId, [](ResultTreeWidget& tree) { tree.searchEnded(); });
}

void ResultTabWidget::dispatchSearchLeftOut(uint32_t searchId, uint64_t leftOut)
{
	forEachTreeOf(searchId, [leftOut](ResultTreeWidget& tree) { tree.searchLeftOut(leftOut); });
}

void ResultTabWidget::dispatchResultRemoved(uint32_t searchId, const QString& hash, uint64_t fileSize)
{
	forEachTreeOf(searchId, [&hash, fileSize](ResultTreeWidget& tree) { tree.removeResult(hash, fileSize); });
}

void ResultTabWidget::updateTabTitle(QString title, QWidget* widget)
{
	const int index = indexOf(widget);
	if (index >= 0) {
		setTabText(index, title);
	}
}

void ResultTabWidget::on_resultTabWidget_currentChanged(int index)
{
	if (auto* tree = qobject_cast<ResultTreeWidget*>(widget(index))) {
		tree->setFilter(m_filterText, m_categories);
	}
}

void ResultTabWidget::on_resultTabWidget_tabCloseRequested(int index)
{
	auto* tree = qobject_cast<ResultTreeWidget*>(widget(index));
	if (!tree) {
		return;
	}
	m_keywords.removeAll(tree->keyword());
	// removeTab() does not delete the page, hence the delete after it. If another tab becomes
	// current it gets the filter; with no tab left the index is -1 and the slot does nothing.
	removeTab(index);
	delete tree;
}
