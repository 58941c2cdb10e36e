// Searching every transcript through the real QML window over a real project bundle: Ctrl+F,
// typing, the hits with their highlight, keys and clicks that open the editor with the
// segment revealed, the empty and no-match states, and Esc.

#include "CodedProjectWindow.h"

#include <BundleSession.h>
#include <ProjectSearchViewModel.h>
#include <ProjectViewModel.h>
#include <TranscriptEditorViewModel.h>

#include <QQuickTextDocument>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtQuickTest/quicktest.h>

using namespace kavrin;
using namespace kavrin::test;
using namespace Qt::StringLiterals;

class TestQmlSearch : public CodedProjectWindowTest {
    Q_OBJECT

    ProjectViewModel* project() const { return ui->window()->findChild<ProjectViewModel*>(u"projectViewModel"_s); }
    static QString id(const QUuid& uuid) { return uuid.toString(QUuid::WithoutBraces); }

    // The listed hit rows, in list order.
    QList<QQuickItem*> hitRows() const
    {
        QList<QQuickItem*> rows;
        QQuickItem* list = ui->item(u"searchHitList"_s);
        if (!list)
            return rows;
        for (QQuickItem* item : list->property("contentItem").value<QQuickItem*>()->childItems()) {
            if (item->objectName() == u"searchHitRow"_s && item->isVisible())
                rows.append(item);
        }
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->property("index").toInt() < b->property("index").toInt(); });
        return rows;
    }
    QQuickItem* field() const { return ui->item(u"searchField"_s); }
    void openSearch()
    {
        QTest::keyClick(ui->window(), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(field());
        QTRY_VERIFY(field()->hasActiveFocus());
    }
    // Types and waits for the search of the whole text: on a busy machine a pause between two
    // keys can start a search of a prefix, whose rows the final result then replaces.
    void type(const QString& text)
    {
        for (const QChar c : text)
            QTest::keyClick(ui->window(), c.toLatin1());
        QTRY_COMPARE(field()->property("text").toString(), text);
        auto* search = ui->window()->findChild<ProjectSearchViewModel*>(u"projectSearchViewModel"_s);
        QVERIFY(search);
        QTRY_VERIFY(!search->isSearching());
    }
    void checkEditorReveals(const Recording& recording, const Segment& segment)
    {
        // The recording's editor is the pane shown.
        QTRY_COMPARE(project()->editorRecordingId(), id(recording.id));
        QCOMPARE(project()->selectedRecordingId(), id(recording.id));
        QTRY_VERIFY(!ui->item(u"projectSearch"_s));
        auto* editor = ui->window()->findChild<TranscriptEditorViewModel*>(u"transcriptEditorViewModel"_s);
        QVERIFY(editor);
        QTRY_COMPARE(editor->property("flashedSegmentId").toString(), id(segment.id));
    }

private slots:
    void init()
    {
        openWindow();
        if (QTest::currentTestFailed())
            return;
        auto* search = ui->window()->findChild<ProjectSearchViewModel*>(u"projectSearchViewModel"_s);
        QVERIFY(search);
        search->setDebounceMilliseconds(0);
    }
    void cleanup() { closeWindow(); }

    void typeAndOpenWithTheKeyboard()
    {
        QVERIFY(!ui->item(u"projectSearch"_s));
        openSearch();
        QVERIFY(ui->item(u"searchPromptState"_s));

        type(u"ubergabe"_s);
        QTRY_COMPARE(hitRows().size(), 1);
        QQuickItem* row = hitRows().first();
        QCOMPARE(visibleTexts(row), (QStringList{u"01:01"_s, u"Pfleger Jörg · b Pflegekraft Nachtdienst"_s}));
        QCOMPARE(visibleTexts(ui->item(u"projectSearch"_s)).first(), u"1 segment"_s);

        // The sentence as stored, with the stored word marked on the document.
        auto* excerpt = row->findChild<QQuickItem*>(u"hitExcerpt"_s);
        QVERIFY(excerpt);
        QCOMPARE(excerpt->property("text").toString(), content().segmentsB[1].text);
        QCOMPARE(excerpt->property("textFormat").toInt(), 0); // plain text, never markup
        const QTextDocument* document = excerpt->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        const QList<QTextLayout::FormatRange> marks = document->firstBlock().layout()->formats();
        QCOMPARE(marks.size(), 1);
        QCOMPARE(content().segmentsB[1].text.mid(marks[0].start, marks[0].length), u"Übergabe"_s);
        QCOMPARE(marks[0].format.fontWeight(), int(QFont::DemiBold));

        // Down from the field picks the hit, Return opens it.
        QTest::keyClick(ui->window(), Qt::Key_Down);
        QTRY_VERIFY(row->property("isCurrent").toBool());
        QTest::keyClick(ui->window(), Qt::Key_Return);
        checkEditorReveals(content().recordingB, content().segmentsB[1]);

        // Ctrl+F again: the same query, searched again, the field's text selected.
        openSearch();
        QCOMPARE(field()->property("selectedText").toString(), u"ubergabe"_s);
        QTRY_COMPARE(hitRows().size(), 1);
    }

    void clickOpensAndEscClears()
    {
        openSearch();
        type(u"nirgendwo"_s);
        QTRY_VERIFY(ui->item(u"noMatchesState"_s));
        QVERIFY(visibleTexts(ui->item(u"noMatchesState"_s)).contains(u"No transcript in this project contains “nirgendwo”."_s));

        // Esc clears the field, a second Esc closes the search.
        QTest::keyClick(ui->window(), Qt::Key_Escape);
        QTRY_VERIFY(ui->item(u"searchPromptState"_s));
        QCOMPARE(field()->property("text").toString(), QString());
        QTest::keyClick(ui->window(), Qt::Key_Escape);
        QTRY_VERIFY(!ui->item(u"projectSearch"_s));
        QTRY_VERIFY(ui->item(u"sidebarKeys"_s)->hasActiveFocus());

        // The toolbar's button opens it too; a click on the second hit opens that one.
        ui->click(u"searchButton"_s);
        QTRY_VERIFY(field() && field()->hasActiveFocus());
        type(u"DANKE"_s);
        QTRY_COMPARE(hitRows().size(), 2);
        QCOMPARE(hitRows()[1]->findChild<QQuickItem*>(u"hitExcerpt"_s)->property("text").toString(), u"Ende – danke."_s);
        ui->click(hitRows()[1]);
        checkEditorReveals(content().recordingA, content().segmentsA[3]);
    }
};

QTEST_MAIN(TestQmlSearch)
#include "tst_qml_search.moc"
