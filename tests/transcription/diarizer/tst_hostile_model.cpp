// The speaker model's files come from a download and sit in a folder anyone can write to: a
// damaged or crafted file must end in ModelError, never in a crash, another exception, an
// allocation sized by the file, or memory errors (run under the sanitizers in CI). The
// network is mutated in memory, field by field and byte by byte (fixed seed, so a failure
// repeats); every mutated network that still loads runs a window through its layers.

#include <kavrin/diarizer/Diarizer.h>
#include <kavrin/diarizer/Errors.h>
#include <kavrin/diarizer/XvectorNetwork.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string_view>
#include <typeinfo>

using namespace kavrin::diarization;

namespace {

// Joins a path under the compile-time KAVRIN_FIXTURES_DIR directory and its "xvector" subfolder,
// where the four model files used below live.
QString fixture(const QString& relative) { return QStringLiteral(KAVRIN_FIXTURES_DIR "/xvector/") + relative; }

// Returns an empty vector when the file cannot be opened, and initTestCase checks for that, so a
// missing fixture shows up as a failed check.
std::vector<char> readBytes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    return {all.begin(), all.end()};
}

// Where the network file keeps its numbers: the 4-byte values that follow a field token
// (integers: those whose bytes read as a small integer; the others are floats) or give a
// matrix's size, and the parameter payloads. Found in order, so that bytes inside a payload
// are never taken for structure. Of the fields, the first of each name in each kind of
// component: the affine layers repeat the same fields, and every mutation that loads costs
// a whole load.
struct Layout {
    // Also holds the size bytes of every matrix's row and column counts, which layoutOf adds as it
    // walks each matrix header.
    std::vector<std::size_t> integers; // offset of each number's size byte (4)
    // Size-byte offsets of field values whose four bytes, read as an integer, fall outside ±2^24.
    std::vector<std::size_t> reals;
    std::vector<std::size_t> matrices;                         // offset of each "FM " / "FV " token
    // Each range is rows × cols × 4 bytes long and starts just past the header's last count.
    std::vector<std::pair<std::size_t, std::size_t>> payloads; // [begin, end)
};

// Reads the four value bytes after the size byte in host byte order; memcpy avoids an unaligned
// read. The caller must make sure sizeByte + 5 lies within the buffer.
std::int32_t int32At(const std::vector<char>& b, std::size_t sizeByte)
{
    std::int32_t v;
    std::memcpy(&v, b.data() + sizeByte + 1, 4);
    return v;
}

// Walks from "<NumComponents>" to the end, each time taking whichever comes first: a field token
// ("> " and size byte 4) or a matrix token. If "<NumComponents>" is absent, find gives npos, the
// loop never runs and the layout stays empty.
Layout layoutOf(const std::vector<char>& b)
{
    Layout l;
    const std::string_view all(b.data(), b.size());
    std::set<std::string> seen;
    for (std::size_t pos = all.find("<NumComponents>"); pos < b.size();) {
        const std::size_t field = all.find("> \x04", pos);
        const std::size_t fm = all.find("FM \x04", pos);
        const std::size_t fv = all.find("FV \x04", pos);
        // npos is the largest size_t, so when only one kind of matrix token remains, min picks the
        // other one.
        const std::size_t matrix = std::min(fm, fv);
        if (field == std::string_view::npos && matrix == std::string_view::npos)
            break;
        if (field < matrix) {
            // "<ComponentName> " is 16 characters, so the search for the component's type token
            // starts just past it.
            const std::size_t component = all.rfind("<ComponentName> ", field);
            const std::size_t type = all.find('<', component + 16);
            const std::size_t name = all.rfind('<', field);
            // The key is the type token and the field token up to its '>', so a field repeated in
            // another component of the same type is counted only once.
            const std::string key = std::string(all.substr(type, all.find('>', type) - type)) + "/"
                                    + std::string(all.substr(name, field - name));
            const std::int32_t v = int32At(b, field + 2);
            if (seen.insert(key).second)
                (v > -(1 << 24) && v < (1 << 24) ? l.integers : l.reals).push_back(field + 2);
            // Skips '>', the space, the size byte and the four value bytes, so the search resumes
            // right after this field's value.
            pos = field + 7;
            continue;
        }
        l.matrices.push_back(matrix);
        std::size_t p = matrix + 3;
        std::int64_t rows = 1;
        // Only "FM" carries a row count before the column count. For "FV", rows stays 1, so a
        // vector of 3 values spans 12 payload bytes.
        if (matrix == fm) {
            l.integers.push_back(p);
            rows = int32At(b, p);
            p += 5;
        }
        l.integers.push_back(p);
        const std::int64_t cols = int32At(b, p);
        p += 5;
        l.payloads.emplace_back(p, p + static_cast<std::size_t>(rows * cols * 4));
        // Jumping to the end of the payload keeps the token searches from matching bytes inside
        // the float data.
        pos = l.payloads.back().second;
    }
    return l;
}

// "" when the bytes load and run or fail with ModelError; else what went wrong.
QString misbehaviour(std::string_view bytes)
{
    try {
        const XvectorNetwork net = XvectorNetwork::parse(bytes, "final.ext.raw");
        if (net.inputDim() < 1 || net.frameOutputDim() < 1 || net.embeddingDim() < 1 || net.leftContext() < 0
            || net.rightContext() < 0)
            return QStringLiteral("loaded with impossible sizes");
        // The output-size check below expects left + right + 3 input rows to give three frames.
        // With contexts 2 and 2, that is 7 rows.
        const std::size_t rows = static_cast<std::size_t>(net.leftContext() + net.rightContext() + 3);
        std::vector<float> input(rows * static_cast<std::size_t>(net.inputDim()));
        for (std::size_t i = 0; i < input.size(); ++i)
            input[i] = static_cast<float>(i % 7) - 3.0f;
        const std::vector<float> out = net.forwardFrames(input.data(), rows);
        if (out.size() != 3 * static_cast<std::size_t>(net.frameOutputDim()))
            return QStringLiteral("loaded, but the layers give %1 values").arg(out.size());
        std::vector<double> sum(net.frameOutputDim()), squares(net.frameOutputDim());
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Treats the output as three frames of frameOutputDim values each, so index i belongs
            // to dimension i mod frameOutputDim.
            sum[i % sum.size()] += out[i];
            squares[i % sum.size()] += double(out[i]) * out[i];
        }
        if (net.embed(sum.data(), squares.data(), 3.0).size() != static_cast<std::size_t>(net.embeddingDim()))
            return QStringLiteral("loaded, but the embedding has the wrong size");
        return {};
    } catch (const ModelError& e) {
        // Requires the error text to name the file, so that a rejection can be traced to the file
        // that caused it.
        if (!QString::fromStdString(e.what()).contains("final.ext.raw"))
            return QStringLiteral("ModelError without the file's name: ") + e.what();
        return {};
    } catch (const std::exception& e) {
        return QStringLiteral("%1 instead of ModelError: %2").arg(typeid(e).name(), e.what());
    }
}

// Replaces only the first occurrence of `from`. If it is absent the result is empty, and
// configurationEdits checks for that, so a row whose text no longer appears fails instead of
// testing the unchanged file.
std::vector<char> replaced(const std::vector<char>& b, const std::string& from, const std::string& to)
{
    const std::string_view all(b.data(), b.size());
    const std::size_t at = all.find(from);
    if (at == std::string_view::npos)
        return {};
    std::vector<char> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(at));
    out.insert(out.end(), to.begin(), to.end());
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at + from.size()), b.end());
    return out;
}

// Writes permanently, with no undo. Only craftedPooling uses it, and there on its own copy of the
// network.
void setInt32(std::vector<char>& b, std::size_t sizeByte, std::int32_t v) { std::memcpy(b.data() + sizeByte + 1, &v, 4); }

// Changes to a few bytes of a buffer, undone when it goes.
class Patch {
public:
    // Holds a reference to the buffer, so the buffer must outlive the patch. The buffer's length
    // is never changed, so offsets from Layout stay valid.
    explicit Patch(std::vector<char>& bytes) : m_bytes(bytes) {}
    ~Patch()
    {
        // Restores in reverse order. After set(5,'a') then set(5,'b'), the log holds (5, original)
        // and (5, 'a'); undoing the second entry first leaves the original byte last.
        for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it)
            m_bytes[it->first] = it->second;
    }
    // Copying is deleted, so the change log cannot be undone twice over the same buffer.
    Patch(const Patch&) = delete;
    Patch& operator=(const Patch&) = delete;

    void set(std::size_t at, char v)
    {
        m_undo.emplace_back(at, m_bytes[at]);
        m_bytes[at] = v;
    }
    // Writes the value bytes one at a time through set, so each one is logged and restored.
    void setInt32(std::size_t sizeByte, std::int32_t v)
    {
        char raw[4];
        std::memcpy(raw, &v, 4);
        for (int i = 0; i < 4; ++i)
            set(sizeByte + 1 + i, raw[i]);
    }

private:
    std::vector<char>& m_bytes;
    // Pairs of offset and previous byte, in the order the changes were made.
    std::vector<std::pair<std::size_t, char>> m_undo;
};

} // namespace

// Loads the fixture network once and finds its layout from the untouched bytes. Every mutating
// test edits the shared m_network through a Patch that restores it before the next case, so all
// offsets in m_layout stay correct.
class HostileModelTest : public QObject {
    Q_OBJECT
    std::vector<char> m_network;
    Layout m_layout;

    // Checks the outcome of each of `count` mutations of the network. `mutate` patches the
    // bytes and describes what it did (an empty text: that case does not apply).
    void checkAll(int count, const std::function<QString(Patch&, int)>& mutate)
    {
        // Counts only mutations that applied. The final check keeps an empty or broken layout from
        // passing without testing anything.
        int tried = 0;
        for (int i = 0; i < count; ++i) {
            // Scoped to one iteration, so the bytes are restored after every case. This also
            // happens when QVERIFY2 returns early, so later tests see the original file.
            Patch patch(m_network);
            const QString what = mutate(patch, i);
            if (what.isEmpty())
                continue;
            ++tried;
            const QString problem = misbehaviour({m_network.data(), m_network.size()});
            QVERIFY2(problem.isEmpty(), qPrintable(what + ": " + problem));
        }
        QVERIFY(tried > 0);
    }

private slots:
    void initTestCase()
    {
        // The unmodified network must load and run cleanly first, otherwise every mutation result
        // below would mean nothing. The minimum counts confirm that layoutOf still finds the
        // file's structure.
        m_network = readBytes(fixture("final.ext.raw"));
        QVERIFY(!m_network.empty());
        m_layout = layoutOf(m_network);
        QVERIFY(m_layout.integers.size() > 60);
        QVERIFY(m_layout.reals.size() > 5);
        QCOMPARE(misbehaviour({m_network.data(), m_network.size()}), QString());
    }

    // Every integer in the file's structure set to values a crafted file would use.
    void everyInteger_data()
    {
        QTest::addColumn<qint64>("value"); // a fixed value, or 1 / -1: one more / one less than the file's
        QTest::addColumn<bool>("relative");
        QTest::newRow("-1") << qint64(-1) << false;
        QTest::newRow("-3000") << qint64(-3000) << false;
        QTest::newRow("zero") << qint64(0) << false;
        QTest::newRow("INT_MIN") << qint64(INT_MIN) << false;
        QTest::newRow("INT_MAX") << qint64(INT_MAX) << false;
        // A large positive count that any allocation sized by it would turn into gigabytes.
        QTest::newRow("2^28") << qint64(1 << 28) << false;
        QTest::newRow("one more") << qint64(1) << true;
        QTest::newRow("one less") << qint64(-1) << true;
    }
    void everyInteger()
    {
        QFETCH(qint64, value);
        QFETCH(bool, relative);
        checkAll(static_cast<int>(m_layout.integers.size()), [&](Patch& patch, int i) {
            const std::size_t at = m_layout.integers[i];
            const std::int32_t old = int32At(m_network, at);
            // The sum is formed in 64 bits and only then narrowed to 32, so "one more" on INT_MAX
            // does not overflow a signed int during the addition.
            const std::int32_t v = relative ? static_cast<std::int32_t>(static_cast<std::uint32_t>(old) + value)
                                            : static_cast<std::int32_t>(value);
            patch.setInt32(at, v);
            return QStringLiteral("number at byte %1 set from %2 to %3").arg(at).arg(old).arg(v);
        });
    }

    // Every float of the structure (epsilons, variance floors, training settings) not a number,
    // infinite or huge.
    void everyReal()
    {
        // Tries three values per float: i / 3 picks the offset and i % 3 the value. For example, i
        // = 7 is the third float set to −infinity.
        checkAll(static_cast<int>(m_layout.reals.size()) * 3, [&](Patch& patch, int i) {
            const std::size_t at = m_layout.reals[i / 3];
            const float v = std::array{std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::infinity(),
                                       3e38f}[i % 3];
            std::int32_t bits;
            // Copies the float's bit pattern into an int so that Patch::setInt32 writes it
            // unchanged.
            std::memcpy(&bits, &v, 4);
            patch.setInt32(at, bits);
            return QStringLiteral("float at byte %1 set to %2").arg(at).arg(double(v));
        });
    }

    // The byte that says how wide a number is, and the type of each matrix.
    void numberAndMatrixTypes()
    {
        std::vector<std::size_t> numbers = m_layout.integers;
        numbers.insert(numbers.end(), m_layout.reals.begin(), m_layout.reals.end());
        checkAll(static_cast<int>(numbers.size()) * 3, [&](Patch& patch, int i) {
            const std::size_t at = numbers[i / 3];
            // Indexes the literal directly, so its embedded zero byte at index 1 can be chosen as
            // well as 8 and 0xff.
            const char size = "\x08\x00\xff"[i % 3];
            patch.set(at, size);
            return QStringLiteral("size byte at %1 set to %2").arg(at).arg(int(size));
        });
        // Writes each of four two-letter types over every matrix token. The one matching the
        // token's own type leaves it unchanged and just reruns the unmodified network.
        checkAll(static_cast<int>(m_layout.matrices.size()) * 4, [&](Patch& patch, int i) {
            const std::size_t at = m_layout.matrices[i / 4];
            const char* type = std::array{"DM", "DV", "FV", "FM"}[i % 4];
            patch.set(at, type[0]);
            patch.set(at + 1, type[1]);
            return QStringLiteral("matrix at %1 typed %2").arg(at).arg(type);
        });
    }

    // Cut at every number, every matrix, and at 200 points spread over the file.
    void truncated()
    {
        // Cuts at each size byte and token, so a read that stops exactly at a boundary is covered.
        // The spread points include 0, an empty view, and a file of 10,000 bytes would also be cut
        // at 50, 100 and so on.
        std::vector<std::size_t> cuts = m_layout.integers;
        cuts.insert(cuts.end(), m_layout.reals.begin(), m_layout.reals.end());
        cuts.insert(cuts.end(), m_layout.matrices.begin(), m_layout.matrices.end());
        for (int i = 0; i < 200; ++i)
            cuts.push_back(m_network.size() * i / 200);
        // Drops only the final byte.
        cuts.push_back(m_network.size() - 1);
        // Passes a shorter view of the same buffer, so nothing is changed and no Patch is needed.
        for (const std::size_t cut : cuts) {
            const QString problem = misbehaviour({m_network.data(), cut});
            QVERIFY2(problem.isEmpty(), qPrintable(QStringLiteral("cut at %1: ").arg(cut) + problem));
        }
    }

    // Random changes of one to eight bytes outside the parameter payloads: the configuration
    // lines, the tokens and the numbers.
    void randomStructureBytes()
    {
        // Collects every offset outside the payload ranges, including those before the first and
        // after the last. This relies on layoutOf listing the payloads in file order without
        // overlap.
        std::vector<std::size_t> structure;
        std::size_t from = 0;
        for (const auto& [begin, end] : m_layout.payloads) {
            for (std::size_t p = from; p < begin; ++p)
                structure.push_back(p);
            from = end;
        }
        for (std::size_t p = from; p < m_network.size(); ++p)
            structure.push_back(p);
        // The fixed seed makes each case draw the same offsets and bytes on every run.
        QRandomGenerator random(13);
        checkAll(400, [&](Patch& patch, int) {
            QString what = QStringLiteral("bytes changed:");
            // Changes between one and eight bytes per case.
            const int n = 1 + int(random.bounded(8u));
            for (int k = 0; k < n; ++k) {
                const std::size_t at = structure[random.bounded(quint32(structure.size()))];
                // One draw in four takes an index from 0 to 12 of the literal (index 12 is its
                // terminating zero). Otherwise any byte value is used.
                const char v = random.bounded(4u) == 0 ? "\x00\x04\x08 <>()=,-9"[random.bounded(13u)]
                                                       : static_cast<char>(random.bounded(256u));
                patch.set(at, v);
                // Logs the unsigned value of each byte, so a failing case can be rebuilt from its
                // message.
                what += QStringLiteral(" %1=%2").arg(at).arg(int(static_cast<unsigned char>(v)));
            }
            return what;
        });
    }

    // Edits of the graph a crafted file would make: dimensions, offsets and connections.
    void configurationEdits_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        const QString first = "Offset(input, -2)";
        // Each dim value replaces the first "dim=23" in the text, including values that do not fit
        // in int, text that is not a number, an empty value and a fraction.
        for (const char* dim : {"-23", "0", "99999999999", "2147483647", "x", "", "24", "23.5"})
            QTest::addRow("input dim %s", dim) << "dim=23" << QStringLiteral("dim=") + dim;
        for (const char* offset : {"-2000000000", "99999999999", "-99999999999", "x", "", "-101", "5", "-2, 3"})
            QTest::addRow("offset %s", offset) << first << QStringLiteral("Offset(input, %1)").arg(offset);
        QTest::newRow("offset without a value") << first << "Offset(input)";
        QTest::newRow("offset of nothing") << first << "Offset(, -2)";
        QTest::newRow("nested append") << "Append(Offset(input, -2)"
                                       << "Append(Append(Offset(input, -2)";
        QTest::newRow("unbalanced parentheses") << "Append(Offset(input, -2)"
                                                << "Append((Offset(input, -2)";
        // Replaces the start of the first Append with 200 plain "input" entries, and the original
        // remaining arguments follow after them.
        QString wide = "input=Append(";
        for (int i = 0; i < 200; ++i)
            wide += "input, ";
        QTest::newRow("two hundred spliced frames") << "input=Append(Offset(input, -2)," << wide;
        QString far;
        // Offsets cycle from −100 to 99 (i = 0 gives −100, i = 150 gives 50), a thousand of them
        // replacing the first "Offset(input, -1), ".
        for (int i = 0; i < 1000; ++i)
            far += QStringLiteral("Offset(input, %1), ").arg(i % 200 - 100);
        QTest::newRow("a thousand offsets") << "Offset(input, -1), " << far;
        QTest::newRow("a loop") << "input=tdnn1.affine"
                                << "input=tdnn2.batchnorm";
        QTest::newRow("a node feeding itself") << "input=tdnn1.affine"
                                               << "input=tdnn1.relu";
        QTest::newRow("an input from nowhere") << "input=tdnn1.affine"
                                               << "input=nowhere";
        QTest::newRow("an empty input") << "input=tdnn1.affine"
                                        << "input=";
        QTest::newRow("a missing component") << "component=tdnn3.affine"
                                             << "component=nothing";
        QTest::newRow("no input node") << "input-node name=input dim=23"
                                       << "output-node name=x";
        QTest::newRow("rounding by two") << "Round(stats-pooling-0-400, 1)"
                                         << "Round(stats-pooling-0-400, 2)";
        QTest::newRow("output after the classifier") << "output-node name=output input=tdnn6.affine"
                                                     << "output-node name=output input=output.log-softmax";
        // A single configuration line of over 100,000 characters, ending in an extra key-value
        // pair.
        QTest::newRow("an overlong line") << "input-node name=input dim=23"
                                          << "input-node name=input dim=23 " + QString(100000, 'a') + "=b";
        QTest::newRow("many spaces and equals signs")
            << "input-node name=input dim=23"
            << "input-node name=input dim=23" + QString(5000, ' ') + "a=" + QString(5000, ' ') + "=";
        // Drops the closing '>' of the token where the component section begins.
        QTest::newRow("no component count") << "<NumComponents>"
                                            << "<NumComponents";
    }
    void configurationEdits()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        const std::vector<char> bytes = replaced(m_network, from.toStdString(), to.toStdString());
        // Fails the row when its `from` text is not in the fixture, so no row can pass without its
        // edit.
        QVERIFY(!bytes.empty());
        const QString problem = misbehaviour({bytes.data(), bytes.size()});
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    // The crafted pooling layers of the review: a negative count of log-count features with
    // an embedding layer sized to match, and contexts that overflow when added.
    void craftedPooling_data()
    {
        QTest::addColumn<int>("logCounts");
        QTest::addColumn<int>("leftContext");
        QTest::addColumn<int>("rightContext");
        QTest::newRow("two negative log-count features") << -2 << 0 << 400;
        QTest::newRow("a thousand negative log-count features") << -1000 << 0 << 400;
        // Each context is valid alone, but adding the two overflows int.
        QTest::newRow("contexts overflowing") << 0 << INT_MAX << INT_MAX;
        QTest::newRow("negative context") << 0 << -5 << 400;
    }
    void craftedPooling()
    {
        QFETCH(int, logCounts);
        QFETCH(int, leftContext);
        QFETCH(int, rightContext);
        // Works on a copy, so m_network is not changed for other tests.
        std::vector<char> b = m_network;
        const std::string_view all(b.data(), b.size());
        // Gives the offset of the size byte that follows a token and its space, or npos if the
        // token is not found after `from`.
        auto numberAfter = [&](std::size_t from, const char* token) {
            const std::size_t at = all.find(token, from);
            return at == std::string_view::npos ? at : at + std::strlen(token) + 1;
        };
        const std::size_t pooling = all.find("<StatisticsPoolingComponent>");
        QVERIFY(pooling != std::string_view::npos);
        setInt32(b, numberAfter(pooling, "<NumLogCountFeatures>"), logCounts);
        setInt32(b, numberAfter(pooling, "<LeftContext>"), leftContext);
        setInt32(b, numberAfter(pooling, "<RightContext>"), rightContext);
        // Narrows the embedding layer's weights by the negative count, so their width still agrees
        // with the pooling output. Only the count itself is then left to be rejected. With −2,
        // each row keeps 2998 of its 3000 floats, 11,992 bytes.
        if (logCounts != 0) {
            // The embedding layer's weights lose columns to match: rows x (3000 + logCounts).
            const std::size_t weights = all.find("FM \x04", all.find("<ComponentName> tdnn6.affine"));
            const std::int32_t rows = int32At(b, weights + 3);
            const std::int32_t cols = int32At(b, weights + 8);
            QCOMPARE(cols, 3000);
            const std::int32_t kept = cols + logCounts;
            // Copies the token and both counts, 3 + 5 + 5 bytes, unchanged, then rewrites the
            // column count in the copy.
            std::vector<char> out(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(weights + 13));
            setInt32(out, weights + 8, kept);
            for (std::int32_t r = 0; r < rows; ++r) {
                const auto row = b.begin() + static_cast<std::ptrdiff_t>(weights + 13 + std::size_t(r) * cols * 4);
                out.insert(out.end(), row, row + std::ptrdiff_t(kept) * 4);
            }
            // Resumes after the full original payload, so every later byte keeps its content.
            out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(weights + 13 + std::size_t(rows) * cols * 4),
                       b.end());
            b = std::move(out);
        }
        // Checks the outcome twice. misbehaviour must see a clean rejection, and a direct parse
        // must then fail with the specific "out of range" message, not a size mismatch or another
        // error.
        QCOMPARE(misbehaviour({b.data(), b.size()}), QString());
        try {
            XvectorNetwork::parse({b.data(), b.size()}, "final.ext.raw");
            QFAIL("the crafted network loaded");
        } catch (const ModelError& e) {
            QVERIFY2(QString::fromStdString(e.what()).contains("out of range"), e.what());
        }
    }

    // The other files of the model, crafted the same way, through the diarizer that reads them.
    void craftedCompanionFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        // A whitening transform with fewer rows than the embedding has values.
        QByteArray halfTransform("\0BFM \x04", 6);
        const std::int32_t rows = 64, cols = 128;
        halfTransform.append(reinterpret_cast<const char*>(&rows), 4).append('\x04');
        halfTransform.append(reinterpret_cast<const char*>(&cols), 4);
        halfTransform.append(QByteArray(rows * cols * 4, '\0'));
        QTest::newRow("transform of 64 rows") << "transform.mat" << halfTransform << "does not fit";
        QTest::newRow("transform as text, 1 x 128") << "transform.mat"
                                                    << "[ " + QByteArray("1 ").repeated(128) + "]\n"
                                                    << "does not fit";
        // The header claims 2^20 × 2^20 = 2^40 floats with no payload behind it. The expected
        // message only needs to name the file.
        QByteArray hugeMatrix("\0BFM \x04", 6);
        const std::int32_t big = 1 << 20;
        hugeMatrix.append(reinterpret_cast<const char*>(&big), 4).append('\x04');
        hugeMatrix.append(reinterpret_cast<const char*>(&big), 4);
        QTest::newRow("transform claiming 2^40 values") << "transform.mat" << hugeMatrix << "transform.mat";
        // Shared configuration lines; each row below adds one option with an extreme value.
        const QByteArray conf = "--sample-frequency=8000\n--high-freq=3700\n--low-freq=20\n--num-ceps=23\n";
        QTest::newRow("frame shift below one sample") << "mfcc.conf" << conf + "--frame-shift=0.01\n"
                                                      << "out of range";
        QTest::newRow("frame of one sample") << "mfcc.conf" << conf + "--frame-length=0.125\n"
                                             << "out of range";
        QTest::newRow("ten-hour frames") << "mfcc.conf" << conf + "--frame-length=36000000\n"
                                         << "out of range";
        QTest::newRow("cepstra beyond int") << "mfcc.conf" << conf + "--num-ceps=1e300\n"
                                            << "out of range";
        QTest::newRow("negative mel bins") << "mfcc.conf" << conf + "--num-mel-bins=-40\n"
                                           << "out of range";
        QTest::newRow("rate beyond int") << "mfcc.conf" << QByteArray("--sample-frequency=1e12\n--num-ceps=23\n")
                                         << "out of range";
        // A vector header with no payload after it; again, only the file's name is expected in the
        // message.
        QTest::newRow("mean of a billion values") << "mean.vec" << QByteArray("\0BFV \x04\xff\xff\xff\x3f", 10) << "mean.vec";
    }
    void craftedCompanionFiles()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        // Copies all four fixture files into a fresh temporary folder, then overwrites one of them
        // with the row's content.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (const char* name : {"final.ext.raw", "mean.vec", "transform.mat", "mfcc.conf"})
            QVERIFY(QFile::copy(fixture(name), dir.filePath(name)));
        QFile f(dir.filePath(file));
        // Makes the copy writable by its owner before truncating it, since the copy's permissions
        // are not set by the test.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        f.close();
        // A ModelError may come from building the Diarizer or from diarizing 48,000 samples of one
        // constant value. Either counts, as long as its text contains the row's message.
        try {
            const Diarizer d(ModelFiles::inDirectory(dir.path().toStdString()));
            d.diarize(std::vector<float>(16000 * 3, 0.1f));
            QFAIL("a crafted model was accepted");
        } catch (const ModelError& e) {
            QVERIFY2(QString::fromStdString(e.what()).contains(message), e.what());
        }
    }
};

// Runs each private slot with a QCoreApplication and no GUI. The moc file included after it
// supplies the meta-object code that Q_OBJECT needs for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(HostileModelTest)
#include "tst_hostile_model.moc"
