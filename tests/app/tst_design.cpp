// The design system's rules and the small services around the screens: colour from hex,
// the palette, the icons, the project size line, the atomic export write and the choice of
// the desktop's own file panels.

#include <AppWindow.h>
#include <CodeFormViewModel.h>
#include <FileExportWriter.h>
#include <IconProvider.h>
#include <KavrinColor.h>
#include <ProjectFileInfo.h>
#include <TestFiles.h>
#include <ThemeDiscoveryViewModel.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace kavrin;

// Qt Test suite for the design helpers and the file services; each private slot is a test, and
// each slot ending in _data supplies the rows for the slot of the same name without that suffix.
class TestDesign : public QObject {
    Q_OBJECT
private slots:
    // The desktop's own file panels wherever it has them: Qt's choice on GTK desktops
    // and wherever the user set a theme; elsewhere the portal, but only when one is installed
    // that offers file panels (asked for without one, no panel would show).
    void platformTheme_data()
    {
        // The user's own theme setting, which wins over everything else when it is not empty.
        QTest::addColumn<QString>("userChoice");
        // The desktop name as the session reports it; it can be a colon-separated list such as
        // "ubuntu:GNOME", so only one part has to match.
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<QString>("installed"); // "portal", "portal without file panels", "none"
        QTest::addColumn<QString>("theme");
        // Adds one named row; the four C strings become the QString columns in the order the
        // columns were added.
        const auto row = [](const char* name, const char* userChoice, const char* desktop, const char* installed,
                            const char* theme) {
            QTest::newRow(name) << QString::fromUtf8(userChoice) << QString::fromUtf8(desktop)
                                << QString::fromUtf8(installed) << QString::fromUtf8(theme);
        };
        // The expected result whenever the portal is chosen; rows that expect an empty string are
        // the ones where no theme is forced and Qt picks its own.
        const char* portal = "xdgdesktopportal";
        row("sway with a portal", "", "sway", "portal", portal);
        row("LXQt with a portal", "", "LXQt", "portal", portal);
        row("KDE with a portal", "", "KDE", "portal", portal);
        // Without a portal installed, sway gets no forced theme, because a portal request with
        // nothing behind it would show no panel.
        row("sway, no portal installed", "", "sway", "none", "");
        // A portal is installed here, but it does not list file chooser support, so the result is
        // the same as having none.
        row("sway, a portal without file panels", "", "sway", "portal without file panels", "");
        // GNOME keeps Qt's own GTK choice even though a working portal is installed.
        row("GNOME: Qt's GTK theme", "", "GNOME", "portal", "");
        // Only the GNOME part of the colon-separated desktop list needs to match for the GTK case.
        row("Ubuntu's GNOME", "", "ubuntu:GNOME", "portal", "");
        row("Cinnamon", "", "X-Cinnamon", "portal", "");
        row("XFCE", "", "XFCE", "portal", "");
        // A theme the user set wins even on sway with a working portal.
        row("the user's own theme", "qt6ct", "sway", "portal", "");
        // An empty desktop name never selects the portal.
        row("no desktop at all", "", "", "portal", "");
    }
    void platformTheme()
    {
        QFETCH(QString, userChoice);
        QFETCH(QString, desktop);
        QFETCH(QString, installed);
        QFETCH(QString, theme);
        // The temporary folder plays the part of an XDG data directory, holding the D-Bus service
        // file and the portal description.
        QTemporaryDir data;
        // Creates the parent folders and then the file. A QVERIFY failure inside the lambda
        // returns from the lambda only, but the failure is still recorded against the test.
        const auto write = [&](const QString& relative, const QByteArray& text) {
            QVERIFY(QDir(data.path()).mkpath(QFileInfo(relative).path()));
            QFile file(data.filePath(relative));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        };
        // In the "none" case nothing is written, so neither the service file nor the portal file
        // exists.
        if (installed != QLatin1String("none")) {
            // The service file for the portal's D-Bus name, which shows that a portal can be
            // started at all.
            write(QStringLiteral("dbus-1/services/org.freedesktop.portal.Desktop.service"),
                  "[D-BUS Service]\nName=org.freedesktop.portal.Desktop\n");
            // The two variants differ only in the second entry. "FileChooserless" begins with the
            // real interface name, so a prefix or substring match would accept it, and that row
            // expects no portal.
            const QByteArray interfaces =
                installed == QLatin1String("portal")
                    ? "org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.FileChooser;"
                    : "org.freedesktop.impl.portal.Screenshot;org.freedesktop.impl.portal.FileChooserless;";
            // The comment line carries semicolons of its own, so the parser must skip comment
            // lines rather than split them into interfaces; UseIn names sway, the desktop the
            // portal rows use.
            write(QStringLiteral("xdg-desktop-portal/portals/wlr.portal"),
                  "[portal]\nDBusName=org.freedesktop.impl.portal.desktop.wlr\n# comment; with semicolons\nInterfaces="
                      + interfaces + "\nUseIn=wlroots;sway\n");
        }
        // The first directory does not exist. Listing it first checks that a missing directory is
        // skipped and the later ones are still searched.
        const QStringList dirs{data.filePath(QStringLiteral("missing")), data.path()};
        // platformThemeFor is static and takes its inputs as arguments, so the test needs no
        // environment variables or real desktop.
        QCOMPARE(AppWindow::platformThemeFor(userChoice, desktop, dirs), theme);
    }

    void colorFromHex_data()
    {
        QTest::addColumn<QString>("hex");
        QTest::addColumn<QColor>("expected");
        // The fallback result for every input that is rejected below.
        const QColor grey = QColor::fromRgbF(0.5f, 0.5f, 0.5f);
        // Accepted forms are exactly six hex digits, with or without one leading "#", in either
        // case.
        QTest::newRow("lower case with #") << "#4c5a72" << QColor(0x4c, 0x5a, 0x72);
        QTest::newRow("upper case without #") << "9C4221" << QColor(0x9c, 0x42, 0x21);
        // Surrounding white space, newlines and tabs included, is trimmed before parsing.
        QTest::newRow("surrounding white space") << " \n#ffffff\t" << QColor(255, 255, 255);
        QTest::newRow("black") << "#000000" << QColor(0, 0, 0);
        QTest::newRow("empty") << "" << grey;
        // The three-digit short form is not expanded; it is rejected.
        QTest::newRow("short") << "#fff" << grey;
        // Only a single leading "#" is stripped.
        QTest::newRow("two #") << "##123456" << grey;
        QTest::newRow("not hex") << "#12345g" << grey;
        // A leading sign is rejected, even though a general number parser would take it.
        QTest::newRow("sign is not a digit") << "+12345" << grey;
        QTest::newRow("0x prefix") << "0x1234" << grey;
        // Eight digits are rejected, so there is no alpha form.
        QTest::newRow("with alpha") << "#11223344" << grey;
    }
    void colorFromHex()
    {
        QFETCH(QString, hex);
        QFETCH(QColor, expected);
        const QColor c = kavrin::colorFromHex(hex);
        // Comparing rgba() checks the 8-bit channels and the alpha, however each QColor was
        // constructed.
        QCOMPARE(c.rgba(), expected.rgba());
    }

    void tokensHaveLightAndDarkValues()
    {
        KavrinColor palette;
        // Forcing the appearance picks the light or dark value of each token whatever the system
        // setting is.
        palette.setForcedDark(false);
        QCOMPARE(palette.ink(), QColor(0x1b, 0x2a, 0x41));
        QCOMPARE(palette.accentInk(), QColor(0xff, 0xf8, 0xee));
        // paperLine is ink drawn with reduced alpha, so the colour is compared through rgb() with
        // the alpha dropped, and the alpha is checked on its own to within 0.01 of 0.16.
        QCOMPARE(palette.paperLine().rgb(), QColor(0x1b, 0x2a, 0x41).rgb());
        QVERIFY(qAbs(palette.paperLine().alphaF() - 0.16) < 0.01);
        palette.setForcedDark(true);
        QCOMPARE(palette.ink(), QColor(0xec, 0xe3, 0xd0));
        QCOMPARE(palette.danger(), QColor(0xd1, 0x7a, 0x7a));
        // In dark mode the line follows the dark ink.
        QCOMPARE(palette.paperLine().rgb(), QColor(0xec, 0xe3, 0xd0).rgb());
    }

    // WCAG 2's own reference points.
    void contrastRatio_data()
    {
        // The two colours whose contrast is measured; the expected ratio is symmetric, so order
        // does not matter.
        QTest::addColumn<QColor>("a");
        QTest::addColumn<QColor>("b");
        QTest::addColumn<double>("ratio");
        // The maximum ratio, 21:1.
        QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
        QTest::newRow("white on black, either order") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
        // Identical colours give the minimum ratio, 1:1.
        QTest::newRow("equal colours") << QColor(0x6a, 0x1b, 0x9a) << QColor(0x6a, 0x1b, 0x9a) << 1.0;
        // 0x76 grey gives 4.54 and 0x77 grey gives 4.48, straddling the 4.5 threshold the chip
        // test uses.
        QTest::newRow("the lightest grey that reads on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
        QTest::newRow("one step lighter does not") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
        QTest::newRow("pure red on white") << QColor(Qt::red) << QColor(Qt::white) << 4.0;
    }
    void contrastRatio()
    {
        QFETCH(QColor, a);
        QFETCH(QColor, b);
        QFETCH(double, ratio);
        // Passes within 0.01 of the expected ratio; on failure the message prints the computed
        // value.
        QVERIFY2(qAbs(kavrin::contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(kavrin::contrastRatio(a, b))));
    }

    // Chip text reads (4.5:1) on the chip's capsule over the window, a raised panel and a
    // selected row, in both appearances, for the colours codes get and colours users pick.
    void chipTextIsReadable_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<bool>("dark");
        // The colours offered to users in theme discovery, followed by the default colour a new
        // code gets.
        QStringList colors = ThemeDiscoveryViewModel::palette();
        colors << CodeFormViewModel::defaultColor().name();
        // The sample project's codes and the design's own chips (accent, danger).
        colors += QStringList{"#9c4221", "#e0975f", "#d17a7a", "#7fae8e", "#a13b3b", "#4c5a72"};
        // Colours a user picks, the extremes among them.
        colors += QStringList{"#6A1B9A", "#FFFF00", "#000000", "#FFFFFF", "#808080",
                              "#777777", "#999999", "#3c3c3c", "#00FFFF", "#0000FF"};
        // Each colour yields two rows, named for example "#9c4221 light" and "#9c4221 dark".
        for (const QString& color : std::as_const(colors)) {
            for (const bool dark : {false, true}) {
                // Hex strings go through colorFromHex, so an entry it rejected would be tested as
                // the grey fallback.
                QTest::addRow("%s %s", qPrintable(color), dark ? "dark" : "light") << kavrin::colorFromHex(color) << dark;
            }
        }
    }
    void chipTextIsReadable()
    {
        QFETCH(QColor, color);
        QFETCH(bool, dark);
        KavrinColor palette;
        palette.setForcedDark(dark);
        // The text colour depends only on the code colour and the appearance, not on the surface
        // underneath.
        const QColor text = KavrinColor::chipText(color, dark);
        // The capsule fill depends on the code colour alone; it may be translucent, which is why
        // it is composited below.
        const QColor fill = KavrinColor::chipFill(color);
        // Approximates a selected row's background: the accent at 0.14 alpha painted over paper.
        const QColor selectedRow = kavrin::paintedOver(KavrinColor::withAlpha(palette.accent(), 0.14), palette.paper());
        // Three surfaces a chip can sit on: the window paper, a raised panel and a selected row.
        for (const QColor& under : {palette.paper(), palette.paperRaised(), selectedRow}) {
            // The colour the capsule actually shows: the fill composited onto that surface.
            const QColor capsule = kavrin::paintedOver(fill, under);
            const double ratio = kavrin::contrastRatio(text, capsule);
            // On failure, reports the text colour, the capsule colour and the measured ratio.
            QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3").arg(text.name(), capsule.name()).arg(ratio)));
        }
        // A colour that reads keeps its own; one that does not keeps some of its hue.
        const QList<QColor> backdrops = KavrinColor::chipBackdrops(color, dark);
        // True only when the raw code colour reaches 4.5:1 on every backdrop; std::all_of of an
        // empty list would also give true.
        const bool readsAsItIs = std::all_of(backdrops.cbegin(), backdrops.cend(), [&](const QColor& backdrop) {
            return kavrin::contrastRatio(color, backdrop) >= 4.5;
        });
        // A colour that already reads must be used unchanged as the text colour. Otherwise the
        // check only rules out plain ink; it does not measure hue.
        if (readsAsItIs)
            QCOMPARE(text, color);
        else
            QVERIFY(text != palette.ink());
    }

    void iconsAreColouredAndNamesAreChecked()
    {
        // svgFor returns the icon's SVG with the given colour written in place of currentColor.
        const QByteArray svg = IconProvider::svgFor(QStringLiteral("lock.shield"), QStringLiteral("#9c4221"));
        QVERIFY(svg.contains("#9c4221"));
        QVERIFY(!svg.contains("currentColor"));
        // Names that look like paths get an empty result, so no file outside the icon set is read.
        QVERIFY(IconProvider::svgFor(QStringLiteral("../../etc/passwd"), QStringLiteral("#000000")).isEmpty());
        QVERIFY(IconProvider::svgFor(QStringLiteral("no.such.icon"), QStringLiteral("#000000")).isEmpty());
        // An ARGB hex string. The first pair, 0x29 = 41, is the alpha, and 41/255 ≈ 0.161, so the
        // SVG gets the colour "#1b2a41" plus an opacity attribute that starts with 0.16.
        const QByteArray faint = IconProvider::svgFor(QStringLiteral("tag"), QStringLiteral("#291b2a41"));
        QVERIFY(faint.contains("#1b2a41"));
        QVERIFY(faint.contains("opacity=\"0.16"));
        // Every icon the screens name exists.
        for (const char* name : {"lock.fill",
                                 "lock.shield",
                                 "waveform",
                                 "text.bubble",
                                 "tag",
                                 "arrow.right",
                                 "exclamationmark.triangle",
                                 "hourglass",
                                 "xmark.octagon",
                                 "slash.circle",
                                 "questionmark.folder",
                                 "text.magnifyingglass",
                                 "doc.text.magnifyingglass",
                                 "chevron.backward",
                                 "square.and.arrow.down",
                                 "pencil",
                                 "cpu",
                                 "wifi.slash",
                                 "network.badge.shield.half.filled",
                                 "doc.zipper",
                                 "xmark.circle.fill",
                                 "progress.arc",
                                 "play.circle",
                                 "play.fill",
                                 "pause.fill",
                                 "scissors",
                                 "arrow.triangle.merge",
                                 "square.and.arrow.up",
                                 "ellipsis.circle",
                                 "trash",
                                 "arrow.triangle.2.circlepath",
                                 "text.quote",
                                 "tag.slash"})
            QVERIFY2(!IconProvider::svgFor(QString::fromLatin1(name), QStringLiteral("#000000")).isEmpty(), name);
    }

    void sizeLine_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        // Sizes are in decimal megabytes with one decimal place. 42,000 bytes is 0.042 MB, which
        // would print as 0.0, yet a non-zero size below 0.1 MB shows as 0.1 MB.
        QTest::newRow("small project") << qint64(42'000) << "0.1 MB";
        // 12,345,678 / 1,000,000 = 12.345…, shown as 12.3 (not rounded up).
        QTest::newRow("megabytes") << qint64(12'345'678) << "12.3 MB";
        // Gigabytes show with two decimals: 2,500,000,000 gives 2.50 GB.
        QTest::newRow("gigabytes") << qint64(2'500'000'000) << "2.50 GB";
        // Zero is not raised to the 0.1 floor.
        QTest::newRow("empty") << qint64(0) << "0.0 MB";
    }
    void sizeLine()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ProjectFileInfo::formatSize(bytes), text);
    }

    void bundleSizeCountsItsFiles()
    {
        QTemporaryDir dir;
        const QString bundle = dir.filePath(QStringLiteral("Study.qproj"));
        // A nested folder, so the size count has to recurse into subfolders.
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/media/A")));
        QFile a(bundle + QStringLiteral("/project.sqlite"));
        QVERIFY(a.open(QIODevice::WriteOnly));
        a.write(QByteArray(3000, 'x'));
        a.close();
        QFile b(bundle + QStringLiteral("/media/A/original.wav"));
        QVERIFY(b.open(QIODevice::WriteOnly));
        b.write(QByteArray(5000, 'y'));
        b.close();
        // 3000 + 5000 = 8000: file contents in every subfolder are summed, and folders themselves
        // add nothing.
        QCOMPARE(ProjectFileInfo::bundleSize(bundle), qint64(8000));
        // A missing bundle gives no value at all rather than zero.
        QCOMPARE(ProjectFileInfo::bundleSize(dir.filePath(QStringLiteral("missing.qproj"))), std::nullopt);
        // For a missing bundle, the size line is an empty string.
        QCOMPARE(ProjectFileInfo::sizeText(dir.filePath(QStringLiteral("missing.qproj"))), QString());
        // A trailing slash is ignored when taking the bundle's name.
        QCOMPARE(ProjectFileInfo::fileName(bundle + QStringLiteral("/")), QStringLiteral("Study.qproj"));
    }

    void exportWritesAtomically()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Transcript.txt"));
        // The writers return an empty optional on success, hence the negation. This first call
        // creates the file and the next one replaces it.
        QVERIFY(!FileExportWriter::writeText(path, QStringLiteral("old")));
        // Non-ASCII letters and an em dash, to check the encoding.
        QVERIFY(!FileExportWriter::writeText(path, QStringLiteral("Grüße — ok")));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QCOMPARE(bytes, QStringLiteral("Grüße — ok").toUtf8());
        // The file starts with the text itself; no byte-order mark is prepended.
        QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
        // Only the target remains in the folder, so no temporary or leftover file is left beside
        // it after the replace.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("Transcript.txt")});

        // The length is passed explicitly because the bytes include a zero that would end a C
        // string.
        const QByteArray raw("\x00\x01PK\xff", 5);
        // writeData stores the bytes exactly as given.
        QVERIFY(!FileExportWriter::writeData(dir.filePath(QStringLiteral("a.docx")), raw));
        QFile d(dir.filePath(QStringLiteral("a.docx")));
        QVERIFY(d.open(QIODevice::ReadOnly));
        QCOMPARE(d.readAll(), raw);

        // The proposed name is the title, a dot and the extension.
        QCOMPARE(FileExportWriter::proposedFileName(QStringLiteral("Interview 1"), QStringLiteral("srt")),
                 QStringLiteral("Interview 1.srt"));
        // The first name filter ends with the "(*.ext)" pattern that Qt file dialogs parse.
        QVERIFY(FileExportWriter::nameFilters(QStringLiteral("md")).first().endsWith(QStringLiteral("(*.md)")));
    }

    // The file a save panel hands over gets the extension when its name lacks it, whether the
    // panel names it as a file URL or (the drawn panel, for a name typed) as a bare path.
    void chosenFileGetsItsExtension_data()
    {
        QTest::addColumn<QUrl>("chosen");
        QTest::addColumn<QUrl>("written");
        // A file URL without the extension gets it appended.
        QTest::newRow("file URL") << QUrl(QStringLiteral("file:///home/r/Notes"))
                                  << QUrl(QStringLiteral("file:///home/r/Notes.md"));
        // A bare path, which has no scheme, comes back as a file URL with the extension added.
        QTest::newRow("bare path") << QUrl(QStringLiteral("/home/r/Notes")) << QUrl(QStringLiteral("file:///home/r/Notes.md"));
        // The extension is matched case-insensitively: ".MD" counts, so nothing is added.
        QTest::newRow("bare path with it")
            << QUrl(QStringLiteral("/home/r/Notes.MD")) << QUrl(QStringLiteral("file:///home/r/Notes.MD"));
        // Anything that is not a local file is returned unchanged.
        QTest::newRow("not a file") << QUrl(QStringLiteral("https://example.org/Notes"))
                                    << QUrl(QStringLiteral("https://example.org/Notes"));
    }
    void chosenFileGetsItsExtension()
    {
        QFETCH(QUrl, chosen);
        QFETCH(QUrl, written);
        QCOMPARE(FileExportWriter::urlWithExtension(chosen, QStringLiteral("md")), written);
    }

    // Saving into a folder the user may not write fails with the file's name, and the file
    // saved before stays. Run as an ordinary user, so that root meets the permission too.
    void exportErrorKeepsTheOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("Report.md"));
        // The first save succeeds; its content is what must survive the failed one.
        QVERIFY(!FileExportWriter::writeText(path, QStringLiteral("first")));
        // Holds the error message from the failing write, or no value if that write succeeded.
        std::optional<QString> error;
        {
            // The user switch is scoped to this block and lasts only until its closing brace.
            const testing::OrdinaryUser user(dir.path());
            QVERIFY(user.isValid());
            // Read and execute only: the existing file can still be read, but nothing new can be
            // created in the folder.
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
            error = FileExportWriter::writeText(path, QStringLiteral("second"));
            // Write permission is restored before the scope ends, so the temporary folder can be
            // removed afterwards.
            QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QVERIFY(error);
        // The message must name the file that could not be saved.
        QVERIFY(error->contains(QStringLiteral("Report.md")));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The earlier content is untouched by the failed write.
        QCOMPARE(f.readAll(), QByteArray("first"));
    }
};

// Creates the application object that the tests need and runs every private slot in order.
QTEST_MAIN(TestDesign)
#include "tst_design.moc"
