#pragma once
// "Search Transcripts" (Ctrl+F in the project window): finds the query in every transcript of
// the project while the user types, off the user-interface thread on a read-only connection
// of its own, and lists the matching segments a page at a time; choosing one asks the project
// window to open it in its transcript.

#include "AppAlertError.h"
#include "AppState.h"
#include "ProjectReader.h"
#include "SearchHitListModel.h"

#include <kavrin/data/KavrinDatabase.h>

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QQuickTextDocument>
#include <QSyntaxHighlighter>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kavrin {

// Marks the matches in a plain-text TextEdit of a hit: the user's text is never parsed as
// markup, the ranges are styled on the document as it stands.
class MatchHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickTextDocument* textDocument READ textDocument WRITE setTextDocument NOTIFY changed)
    Q_PROPERTY(QVariantList ranges READ ranges WRITE setRanges NOTIFY changed)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
public:
    explicit MatchHighlighter(QObject* parent = nullptr) : QSyntaxHighlighter(parent) {}
    QQuickTextDocument* textDocument() const { return m_textDocument; }
    void setTextDocument(QQuickTextDocument* document);
    // [start, length, start, length, ...] in the document.
    QVariantList ranges() const { return m_ranges; }
    void setRanges(const QVariantList& ranges);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

signals:
    void changed();

protected:
    void highlightBlock(const QString& text) override;

private:
    QPointer<QQuickTextDocument> m_textDocument;
    QVariantList m_ranges;
    QColor m_color;
};

class ProjectSearchViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(kavrin::AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(kavrin::SearchHitListModel* hitModel READ hitModel CONSTANT)
    Q_PROPERTY(QString pane READ pane NOTIFY changed)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY changed)
    Q_PROPERTY(int totalCount READ totalCount NOTIFY changed)
    Q_PROPERTY(int shownCount READ shownCount NOTIFY changed)
    Q_PROPERTY(bool canShowMore READ canShowMore NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(bool hasSearchError READ hasSearchError NOTIFY changed)
    Q_PROPERTY(QString searchErrorMessage READ searchErrorMessage NOTIFY changed)

public:
    // Hits fetched at a time: enough to fill the list, few enough for a common word.
    static constexpr qsizetype pageSize = 200;
    // Segment texts longer than this are shown as the part around their first match.
    static constexpr qsizetype excerptLength = 240;

    using Excerpt = SearchExcerpt;

    explicit ProjectSearchViewModel(QObject* parent = nullptr);
    ~ProjectSearchViewModel() override;

    AppState* appState() const { return m_appState; }
    void setAppState(AppState* state);
    // The facade searched (through a reader of its own); none searches nothing.
    void setDatabase(std::optional<KavrinDatabase> database);
    // The pause after a keystroke before the search starts.
    void setDebounceMilliseconds(int milliseconds) { m_debounce.setInterval(milliseconds); }

    QString query() const { return m_query; }
    // Each change supersedes the running search; the new one starts after a short pause.
    void setQuery(const QString& query);

    // State, readable by tests.
    QList<KavrinDatabase::SearchHit> hits() const;
    // The query the listed hits answer.
    QString resultQuery() const { return m_resultQuery; }

    // The segment's line as the list shows it: the whole text when short, else the sentence
    // of the first match, or the stretch around it, cut at spaces and marked with "…"; line
    // breaks become spaces. Match ranges follow into the excerpt.
    static Excerpt excerpt(const QString& text, const QList<TextRange>& matches);

    // "prompt" (no query yet), "noHits" or "hits": what the panel shows.
    QString pane() const;
    bool isSearching() const { return m_debounce.isActive() || m_reads.isReading(); }
    int totalCount() const { return int(m_totalCount); }
    int shownCount() const { return int(m_model->rows().size()); }
    bool canShowMore() const { return !isSearching() && m_model->rows().size() < m_totalCount; }
    // "1 segment", "12 segments", "Showing 200 of 28,322 segments".
    QString countText() const;
    bool hasSearchError() const { return m_searchError.has_value(); }
    QString searchErrorMessage() const { return m_searchError ? m_searchError->message : QString(); }
    SearchHitListModel* hitModel() const { return m_model; }

    // The next page of the same query, appended.
    Q_INVOKABLE void showMore();
    // Runs the query again at once (the panel is shown again: transcripts may have changed).
    Q_INVOKABLE void refresh();
    // Asks the host to open the hit's segment in its transcript.
    Q_INVOKABLE void open(int row);
    Q_INVOKABLE void dismissSearchError();

signals:
    void appStateChanged();
    void queryChanged();
    void changed();
    void openRequested(const QString& recordingId, const QString& segmentId);
    // A search's result was applied (for tests and the screenshot script).
    void resultsApplied();

private:
    using Outcome = ProjectReader::Outcome<KavrinDatabase::SearchResult>;
    void start(qsizetype offset);
    void apply(qsizetype offset, const QString& query, const Outcome& outcome);

    QPointer<AppState> m_appState;
    // Each search supersedes the one running: only the newest one's result is applied.
    ProjectReader m_reads;
    QString m_query;
    QTimer m_debounce;
    qsizetype m_totalCount = 0;
    QString m_resultQuery;
    std::optional<AppAlertError> m_searchError;
    SearchHitListModel* m_model;
};

} // namespace kavrin
