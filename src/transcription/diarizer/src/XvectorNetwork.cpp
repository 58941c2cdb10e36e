/*
 * Loads a Kaldi binary nnet3 x-vector network and runs it. parse reads the configuration lines
 * into a node graph and records where every component's parameters sit in the file. It then finds
 * the affine embedding layer fed by statistics pooling and walks back from it to the input node.
 * Along the way it checks each layer's structure and folds ReLU and batch-norm into the preceding
 * affine layer. Parameter values are copied only after all checks pass. forwardFrames runs the
 * frame-level layers over spliced frames with sgemm, and embed turns pooled sums into mean and
 * standard-deviation statistics before the final affine layer; readKaldiVector and readKaldiMatrix
 * read standalone binary or text objects.
 */
#include "kavrin/diarizer/XvectorNetwork.h"

#include "kavrin/diarizer/Errors.h"

#include <cblas.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

namespace kavrin::diarization {
namespace {

// Bounds on what a model file may ask for. The published networks stay far below them (23
// inputs, layers of 512 and 1500, splicing of +-3 frames, 7 frames of context each side);
// anything beyond is a damaged or crafted file, refused before it sizes an allocation.
constexpr std::size_t kMaxFileBytes = 512u << 20;
constexpr int kMaxDim = 8192;     // any layer's or the input's dimension
constexpr int kMaxOffset = 100;   // one spliced frame offset
constexpr int kMaxSplice = 64;    // frames spliced into one layer
constexpr int kMaxContext = 1000; // frames of context the whole network needs on one side
// LeftContext and RightContext are each capped at this value, so their sum plus one stays near
// 2^21 and cannot overflow an int.
constexpr int kMaxPoolContext = 1 << 20;
// Checked for each configuration line in parse before it is split into keys.
constexpr std::size_t kMaxConfigLine = 64 * 1024;

// Opening at the end lets tellg give the file size, so the size cap is checked before the buffer
// is allocated; the stream then seeks back to read everything. A negative tellg, meaning the size
// is unknown, is refused as well.
std::vector<char> readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw ModelError("Cannot open model file " + path);
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > kMaxFileBytes)
        throw ModelError("Model file " + path + " is not a model of this kind (" + std::to_string(size) + " bytes)");
    std::vector<char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(bytes.data(), size))
        throw ModelError("Cannot read model file " + path);
    return bytes;
}

// A whole decimal integer within [min, max], or nothing.
std::optional<int> parseInt(const std::string& text, int min, int max)
{
    int v = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, v);
    // Requiring ptr == end rejects trailing text such as "12x". from_chars also rejects empty text
    // and a leading '+', so such values come back as nothing.
    if (ec != std::errc() || ptr != end || v < min || v > max)
        return std::nullopt;
    return v;
}

// Where a matrix's values lie in the file. They are read (once, into their final place) only
// for the parameters the network uses, after the whole file's structure has been checked.
struct Matrix {
    int rows = 0;
    int cols = 0;
    std::size_t offset = 0; // of the first value
    bool isDouble = false;
    // The product is formed in size_t, so rows times cols cannot overflow int.
    std::size_t size() const { return static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols); }
};

// One value that follows a token inside a component.
struct Value {
    enum Kind { None, Number, Bool, Vector, Matrix } kind = None;
    double number = 0;        // read as a float or double
    // Filled only when the size marker is 4; for an 8-byte number it stays 0.
    std::int32_t integer = 0; // the same four bytes read as an integer
    bool flag = false;
    diarization::Matrix matrix; // vectors use rows == 1
};

// Reader for Kaldi's binary object format.
class BinaryReader {
public:
    // Holds only a view of the bytes, and Matrix offsets index into them, so the caller's buffer
    // must outlive every call to values.
    BinaryReader(std::string_view bytes, std::string path) : m_b(bytes), m_path(std::move(path)) {}

    bool atEnd() const { return m_pos >= m_b.size(); }
    void seek(std::size_t pos) { m_pos = pos; }
    std::size_t position() const { return m_pos; }

    // Reports the current read position; the two-argument form lets values report a matrix's start
    // instead.
    [[noreturn]] void fail(const std::string& what) const { fail(what, m_pos); }
    [[noreturn]] void fail(const std::string& what, std::size_t at) const
    {
        throw ModelError("Model file " + m_path + " is corrupt or truncated (" + what + " at byte " + std::to_string(at) + ")");
    }

    void skipSpace()
    {
        while (m_pos < m_b.size() && (m_b[m_pos] == ' ' || m_b[m_pos] == '\n' || m_b[m_pos] == '\t' || m_b[m_pos] == '\r'))
            ++m_pos;
    }
    int peek()
    {
        skipSpace();
        if (atEnd())
            fail("unexpected end of file");
        return static_cast<unsigned char>(m_b[m_pos]);
    }
    bool lookingAt(const char* text)
    {
        skipSpace();
        const std::size_t n = std::strlen(text);
        return m_pos + n <= m_b.size() && std::memcmp(m_b.data() + m_pos, text, n) == 0;
    }

    // A token ends at a space or newline but not at a tab. An empty token, or one longer than 200
    // bytes, fails. Exactly one separator is consumed, so binary data that follows is not touched.
    std::string token()
    {
        skipSpace();
        const std::size_t start = m_pos;
        while (m_pos < m_b.size() && m_b[m_pos] != ' ' && m_b[m_pos] != '\n')
            ++m_pos;
        if (m_pos == start || m_pos - start > 200)
            fail("expected a token");
        std::string t(m_b.data() + start, m_pos - start);
        if (m_pos < m_b.size())
            ++m_pos; // the separator after a token
        return t;
    }
    void expect(const std::string& t)
    {
        const std::string got = token();
        if (got != t)
            fail("expected " + t + ", found " + got.substr(0, 40));
    }

    // Written as a subtraction so that a very large n cannot wrap m_pos + n. This assumes m_pos
    // never exceeds the buffer size.
    void need(std::size_t n)
    {
        if (n > m_b.size() - m_pos)
            fail("unexpected end of file");
    }
    // Kaldi stores an integer as a size byte of 4 followed by four bytes, copied here in host byte
    // order.
    std::int32_t int32()
    {
        skipSpace();
        need(5);
        if (m_b[m_pos] != 4)
            fail("expected a 32-bit integer");
        std::int32_t v;
        std::memcpy(&v, m_b.data() + m_pos + 1, 4);
        m_pos += 5;
        return v;
    }
    // The size byte chooses between float (4) and double (8); either is returned as a double. fail
    // does not return, so no value is needed after it.
    double real()
    {
        skipSpace();
        need(1);
        const int size = m_b[m_pos];
        if (size == 4) {
            need(5);
            float v;
            std::memcpy(&v, m_b.data() + m_pos + 1, 4);
            m_pos += 5;
            return v;
        }
        if (size == 8) {
            need(9);
            double v;
            std::memcpy(&v, m_b.data() + m_pos + 1, 8);
            m_pos += 9;
            return v;
        }
        fail("expected a number");
    }
    // A matrix carries rows then columns; a vector carries only its length. The element count is
    // capped at 2^28, so 4096 rows allow up to 65536 columns. The values are only skipped here,
    // and their offset is kept for values.
    Matrix matrix(bool vector)
    {
        const std::string type = token();
        Matrix m;
        m.isDouble = type == (vector ? "DV" : "DM");
        if (type != (vector ? "FV" : "FM") && !m.isDouble)
            fail(std::string("expected a ") + (vector ? "vector" : "matrix"));
        m.rows = vector ? 1 : int32();
        m.cols = int32();
        if (m.rows < 0 || m.cols < 0 || (m.rows > 0 && m.cols > (1 << 28) / std::max(m.rows, 1)))
            fail("implausible dimensions");
        const std::size_t bytes = m.size() * (m.isDouble ? 8 : 4);
        need(bytes);
        m.offset = m_pos;
        m_pos += bytes;
        return m;
    }
    // The values of a matrix, all finite.
    std::vector<float> values(const Matrix& m) const
    {
        std::vector<float> out(m.size());
        const char* p = m_b.data() + m.offset;
        bool finite = true;
        if (m.isDouble) {
            for (std::size_t i = 0; i < out.size() && finite; ++i) {
                double v;
                std::memcpy(&v, p + 8 * i, 8);
                finite = std::fabs(v) <= FLT_MAX;
                out[i] = finite ? static_cast<float>(v) : 0.0f;
            }
        } else if (!out.empty()) {
            std::memcpy(out.data(), p, out.size() * 4);
            for (float v : out)
                finite = finite && std::isfinite(v);
        }
        if (!finite)
            fail("non-finite parameter", m.offset);
        return out;
    }

    // Whatever follows a token, told apart by its first bytes.
    Value value()
    {
        // A '<' means the field has no value; the next field's token is left unread. For a 4-byte
        // number, the same bytes are also kept as an integer before real() consumes the marker and
        // value.
        Value v;
        const int c = peek();
        if (c == '<')
            return v;
        if (c == 4 || c == 8) {
            v.kind = Value::Number;
            if (c == 4) {
                need(5);
                std::memcpy(&v.integer, m_b.data() + m_pos + 1, 4);
            }
            v.number = real();
        } else if (lookingAt("FM ") || lookingAt("DM ")) {
            v.kind = Value::Matrix;
            v.matrix = matrix(false);
        } else if (lookingAt("FV ") || lookingAt("DV ")) {
            v.kind = Value::Vector;
            v.matrix = matrix(true);
        } else if (c == 'T' || c == 'F') {
            v.kind = Value::Bool;
            v.flag = c == 'T';
            ++m_pos;
        } else {
            fail("unknown value");
        }
        return v;
    }

    // Text up to the given marker (the network's configuration lines).
    std::string textUntil(const char* marker)
    {
        const std::size_t end = m_b.find(marker, m_pos);
        if (end == std::string_view::npos)
            fail(std::string("missing ") + marker);
        std::string text(m_b.data() + m_pos, end - m_pos);
        m_pos = end;
        return text;
    }

private:
    std::string_view m_b;
    std::string m_path;
    std::size_t m_pos = 0;
};

struct Component {
    std::string type;
    std::map<std::string, Value> fields; // keyed by token without brackets
};

// "Append(Offset(x, -2), x, Offset(x, 2))", "x" or "Round(x, 1)": one source node and its offsets.
struct Descriptor {
    std::string node;
    std::vector<int> offsets;
};

std::string stripSpaces(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ')
            out += c;
    return out;
}

// Splits only on commas outside parentheses. For example, "Offset(x,-2),x" gives "Offset(x,-2)"
// and "x". Empty input gives one empty part.
std::vector<std::string> splitTopLevel(const std::string& s)
{
    std::vector<std::string> parts;
    int depth = 0;
    std::string cur;
    for (char c : s) {
        if (c == '(')
            ++depth;
        if (c == ')')
            --depth;
        if (c == ',' && depth == 0) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Accepts Offset(node, n), Round(node, 1) (taken as offset 0) or a bare node name, and appends one
// offset to d. Every term of one descriptor must name the same node. An empty term ends with the
// "no input" error.
void parseTerm(const std::string& t, Descriptor& d, const std::string& path)
{
    std::string node;
    int offset = 0;
    // Drops the prefix and the closing parenthesis; callers check both are there first.
    auto inner = [&](const std::string& prefix) { return t.substr(prefix.size(), t.size() - prefix.size() - 1); };
    if (t.rfind("Offset(", 0) == 0 && t.back() == ')') {
        const auto parts = splitTopLevel(inner("Offset("));
        if (parts.size() != 2)
            throw ModelError("Model file " + path + ": unsupported descriptor " + t.substr(0, 80));
        node = parts[0];
        const std::optional<int> value = parseInt(parts[1], -kMaxOffset, kMaxOffset);
        if (!value)
            throw ModelError("Model file " + path + ": unsupported offset in " + t.substr(0, 80));
        offset = *value;
    } else if (t.rfind("Round(", 0) == 0 && t.back() == ')') {
        const auto parts = splitTopLevel(inner("Round("));
        if (parts.size() != 2 || parts[1] != "1")
            throw ModelError("Model file " + path + ": unsupported descriptor " + t.substr(0, 80));
        node = parts[0];
    } else if (t.find('(') == std::string::npos) {
        node = t;
    } else {
        throw ModelError("Model file " + path + ": unsupported descriptor " + t.substr(0, 80));
    }
    if (node.empty())
        throw ModelError("Model file " + path + ": a layer has no input");
    if (!d.node.empty() && d.node != node)
        throw ModelError("Model file " + path + ": a layer with two inputs is not supported (" + t.substr(0, 80) + ")");
    if (d.offsets.size() >= static_cast<std::size_t>(kMaxSplice))
        throw ModelError("Model file " + path + ": a layer splices too many frames");
    d.node = node;
    d.offsets.push_back(offset);
}

// Spaces are removed first. For example, "Append(Offset(x, -2), x, Offset(x, 2))" gives node x
// with offsets {-2, 0, 2}. Offsets must be ascending, because front and back are used as the
// splice span. Repeats pass is_sorted.
Descriptor parseDescriptor(const std::string& text, const std::string& path)
{
    const std::string s = stripSpaces(text);
    Descriptor d;
    if (s.rfind("Append(", 0) == 0 && s.back() == ')') {
        for (const auto& t : splitTopLevel(s.substr(7, s.size() - 8)))
            parseTerm(t, d, path);
    } else {
        parseTerm(s, d, path);
    }
    if (!std::is_sorted(d.offsets.begin(), d.offsets.end()))
        throw ModelError("Model file " + path + ": spliced offsets out of order in " + text.substr(0, 80));
    return d;
}

// Keys start after the first word. For "input=Append(Offset(x, -1), x) dim=3", the space inside
// the parentheses is skipped because depth is 1. The space before "dim" ends the value, because an
// '=' comes before the next space. A repeated key keeps its last value.
std::map<std::string, std::string> keyValues(const std::string& line)
{
    // "kind name=a component=b input=Append(Offset(x, -1), x)"; input= runs to the next " key=".
    std::map<std::string, std::string> kv;
    std::size_t pos = line.find(' ');
    while (pos != std::string::npos && pos < line.size()) {
        const std::size_t eq = line.find('=', pos);
        if (eq == std::string::npos)
            break;
        const std::string key = stripSpaces(line.substr(pos, eq - pos));
        // Value ends where the next " word=" starts, outside parentheses.
        std::size_t end = eq + 1;
        int depth = 0;
        for (; end < line.size(); ++end) {
            const char c = line[end];
            if (c == '(')
                ++depth;
            else if (c == ')')
                --depth;
            else if (c == ' ' && depth == 0) {
                const std::size_t nextEq = line.find('=', end);
                const std::size_t nextSpace = line.find(' ', end + 1);
                if (nextEq != std::string::npos && (nextSpace == std::string::npos || nextEq < nextSpace))
                    break;
            }
        }
        kv[key] = line.substr(eq + 1, end - eq - 1);
        pos = end;
    }
    return kv;
}

// A parameter of a component: a matrix (LinearParams) or a vector (the others), never the
// other kind, so that its size is what the checks on rows and columns say.
const Matrix& fieldMatrix(const Component& c, const std::string& key, const std::string& name, const std::string& path)
{
    const auto it = c.fields.find(key);
    const Value::Kind kind = key == "LinearParams" ? Value::Matrix : Value::Vector;
    if (it == c.fields.end() || it->second.kind != kind)
        throw ModelError("Model file " + path + ": component " + name + " has no " + key);
    return it->second.matrix;
}

[[noreturn]] void outOfRange(const std::string& key, const std::string& name, const std::string& path)
{
    throw ModelError("Model file " + path + ": " + key + " of component " + name + " is out of range");
}

// A missing or non-number field takes the fallback, which is range-checked too. Passing min == max
// == expected makes this an equality check.
double fieldNumber(const Component& c, const std::string& key, double fallback, double min, double max,
                   const std::string& name, const std::string& path)
{
    const auto it = c.fields.find(key);
    const double v = it != c.fields.end() && it->second.kind == Value::Number ? it->second.number : fallback;
    if (!std::isfinite(v) || v < min || v > max)
        outOfRange(key, name, path);
    return v;
}

// Reads the integer view of the field. With min == max, as in fieldInt(c, "Dim", dim, dim, dim,
// ...), it passes when the field is absent or equals dim.
int fieldInt(const Component& c, const std::string& key, int fallback, int min, int max, const std::string& name,
             const std::string& path)
{
    const auto it = c.fields.find(key);
    const int v = it != c.fields.end() && it->second.kind == Value::Number ? it->second.integer : fallback;
    if (v < min || v > max)
        outOfRange(key, name, path);
    return v;
}

// A missing field, or one that is not a T/F flag, gives the fallback.
bool fieldBool(const Component& c, const std::string& key, bool fallback)
{
    const auto it = c.fields.find(key);
    return it != c.fields.end() && it->second.kind == Value::Bool ? it->second.flag : fallback;
}

bool isAffine(const std::string& type) { return type == "NaturalGradientAffineComponent" || type == "AffineComponent"; }

} // namespace

XvectorNetwork XvectorNetwork::load(const std::string& path)
{
    const std::vector<char> bytes = readWholeFile(path);
    // bytes stays alive until parse returns, and parse copies every value it needs before then.
    return parse({bytes.data(), bytes.size()}, path);
}

XvectorNetwork XvectorNetwork::parse(std::string_view bytes, const std::string& path)
{
    // A binary Kaldi object starts with a zero byte and 'B'.
    if (bytes.size() < 2 || bytes[0] != '\0' || bytes[1] != 'B')
        throw ModelError("Model file " + path + " is not a Kaldi binary nnet3 file");
    if (bytes.size() > kMaxFileBytes)
        throw ModelError("Model file " + path + " is not a model of this kind (" + std::to_string(bytes.size()) + " bytes)");
    BinaryReader r(bytes, path);
    r.seek(2);
    r.expect("<Nnet3>");

    // Configuration lines: the computation graph.
    std::map<std::string, std::string> nodeComponent; // node -> component
    std::map<std::string, Descriptor> nodeInput;
    std::string inputNode;
    int inputDim = 0;
    std::string outputInput;
    {
        // Everything before <NumComponents> is the text configuration, one node per line.
        std::istringstream lines(r.textUntil("<NumComponents>"));
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty())
                continue;
            if (line.size() > kMaxConfigLine)
                throw ModelError("Model file " + path + " has an overlong configuration line");
            const auto kv = keyValues(line);
            auto get = [&](const char* k) {
                const auto it = kv.find(k);
                return it == kv.end() ? std::string() : it->second;
            };
            if (line.rfind("input-node", 0) == 0) {
                inputNode = get("name");
                // A missing or out-of-range dim becomes 0 and is refused just below.
                inputDim = parseInt(get("dim"), 1, kMaxDim).value_or(0);
            } else if (line.rfind("component-node", 0) == 0) {
                // A repeated node name replaces the earlier entry.
                nodeComponent[get("name")] = get("component");
                nodeInput[get("name")] = parseDescriptor(get("input"), path);
            } else if (line.rfind("output-node", 0) == 0 && get("name") == "output") {
                outputInput = parseDescriptor(get("input"), path).node;
            }
        }
    }
    if (inputNode.empty() || inputDim <= 0)
        throw ModelError("Model file " + path + " has no input node of a supported dimension");

    r.expect("<NumComponents>");
    const int numComponents = r.int32();
    if (numComponents <= 0 || numComponents > 10000)
        r.fail("implausible component count");
    std::map<std::string, Component> components;
    // Each component is read as <ComponentName> name <Type>, then tag/value fields until </Type>.
    // Later duplicates of a name, whether component or field, replace earlier ones.
    for (int i = 0; i < numComponents; ++i) {
        r.expect("<ComponentName>");
        const std::string name = r.token();
        std::string type = r.token();
        if (type.size() < 3 || type.front() != '<' || type.back() != '>')
            r.fail("expected a component type");
        type = type.substr(1, type.size() - 2);
        Component c;
        c.type = type;
        const std::string closing = "</" + type + ">";
        for (;;) {
            const std::string t = r.token();
            if (t == closing)
                break;
            if (t.size() < 3 || t.front() != '<' || t.back() != '>')
                r.fail("expected a field name in " + name);
            c.fields[t.substr(1, t.size() - 2)] = r.value();
        }
        components[name] = std::move(c);
    }

    // Resolves a node to its component by name in two steps, and throws if either step is missing.
    auto componentOf = [&](const std::string& node) -> const Component& {
        const auto it = nodeComponent.find(node);
        if (it == nodeComponent.end())
            throw ModelError("Model file " + path + ": node " + node + " is not defined");
        const auto c = components.find(it->second);
        if (c == components.end())
            throw ModelError("Model file " + path + ": component " + it->second + " is missing");
        return c->second;
    };
    auto inputOf = [&](const std::string& node) -> const Descriptor& {
        const auto it = nodeInput.find(node);
        if (it == nodeInput.end())
            throw ModelError("Model file " + path + ": node " + node + " is not defined");
        return it->second;
    };

    // The embedding layer: the affine layer fed by statistics pooling (the output node's
    // input in an extraction network, else the first such layer).
    auto fedByPooling = [&](const std::string& node) {
        if (!nodeComponent.count(node) || !isAffine(componentOf(node).type))
            return false;
        const std::string src = inputOf(node).node;
        return nodeComponent.count(src) && componentOf(src).type == "StatisticsPoolingComponent";
    };
    std::string embedNode;
    // The output node's input is preferred. Otherwise the smallest node name fed by pooling is
    // chosen, so the result does not depend on which candidate is seen first.
    if (fedByPooling(outputInput)) {
        embedNode = outputInput;
    } else {
        for (const auto& [node, comp] : nodeComponent)
            if (fedByPooling(node) && (embedNode.empty() || node < embedNode))
                embedNode = node;
    }
    if (embedNode.empty())
        throw ModelError("Model file " + path + " has no embedding layer after statistics pooling");

    // Walk back from the embedding layer to the input.
    std::vector<std::string> chain;
    // Follows each node's single source node back to the input; the chain then includes the
    // pooling and extraction nodes. The cap of 1000 also ends a loop in the graph. Reversing gives
    // input-to-pooling order.
    for (std::string node = inputOf(embedNode).node; node != inputNode;) {
        if (!nodeComponent.count(node) || chain.size() > 1000)
            throw ModelError("Model file " + path + ": cannot trace " + embedNode + " back to the input");
        chain.push_back(node);
        node = inputOf(node).node;
    }
    std::reverse(chain.begin(), chain.end());

    // The structure first; parameter values are read once all of it has passed.
    struct LayerParameters {
        const Matrix* weights = nullptr;
        const Matrix* bias = nullptr;
        const Matrix* mean = nullptr; // of the batch-norm, when there is one
        const Matrix* variance = nullptr;
        double epsilon = 0;
        double targetRms = 0;
    };
    std::vector<LayerParameters> parameters;
    XvectorNetwork net;
    net.m_inputDim = inputDim;
    int dim = inputDim;
    bool pooled = false;
    for (const std::string& node : chain) {
        const Component& c = componentOf(node);
        const Descriptor& d = inputOf(node);
        // Any descriptor other than the single offset 0 splices frames.
        const bool spliced = d.offsets.size() != 1 || d.offsets[0] != 0;
        if (pooled)
            throw ModelError("Model file " + path + ": unexpected layer " + node + " after pooling");
        // The affine columns must equal dim times the number of spliced offsets. For example, dim
        // 23 with 5 offsets needs 115 columns, and the bias length must equal the row count.
        if (isAffine(c.type)) {
            const Matrix& w = fieldMatrix(c, "LinearParams", node, path);
            const Matrix& b = fieldMatrix(c, "BiasParams", node, path);
            if (w.rows < 1 || w.rows > kMaxDim
                || static_cast<std::int64_t>(w.cols) != std::int64_t{dim} * static_cast<std::int64_t>(d.offsets.size())
                || b.cols != w.rows)
                throw ModelError("Model file " + path + ": dimensions of " + node + " do not match");
            FrameLayer layer;
            layer.offsets = d.offsets;
            layer.inputDim = dim;
            layer.outputDim = w.rows;
            parameters.push_back({&w, &b});
            // Offsets are bounded and the chain is short, so these sums stay small.
            net.m_leftContext -= d.offsets.front();
            net.m_rightContext += d.offsets.back();
            if (std::abs(net.m_leftContext) > kMaxContext || std::abs(net.m_rightContext) > kMaxContext)
                throw ModelError("Model file " + path + ": the network needs too much context at " + node);
            dim = w.rows;
            net.m_layers.push_back(std::move(layer));
            continue;
        }
        // Every other component must be unspliced and follow an affine layer; it changes that
        // layer instead of adding a new one.
        if (spliced || net.m_layers.empty())
            throw ModelError("Model file " + path + ": unsupported layer " + node + " (" + c.type + ")");
        FrameLayer& last = net.m_layers.back();
        LayerParameters& lastParameters = parameters.back();
        fieldInt(c, "Dim", dim, dim, dim, node, path);
        // forwardFrames applies ReLU before batch-norm, so a ReLU after a batch-norm, or a second
        // ReLU, is refused.
        if (c.type == "RectifiedLinearComponent") {
            if (last.relu || lastParameters.mean)
                throw ModelError("Model file " + path + ": unsupported layer order at " + node);
            last.relu = true;
        } else if (c.type == "BatchNormComponent") {
            const Matrix& mean = fieldMatrix(c, "StatsMean", node, path);
            const Matrix& var = fieldMatrix(c, "StatsVar", node, path);
            fieldInt(c, "BlockDim", dim, dim, dim, node, path);
            if (mean.cols != dim || var.cols != dim || lastParameters.mean)
                throw ModelError("Model file " + path + ": unsupported batch-norm " + node);
            lastParameters.mean = &mean;
            lastParameters.variance = &var;
            lastParameters.epsilon = fieldNumber(c, "Epsilon", 0.001, 1e-30, 1e30, node, path);
            lastParameters.targetRms = fieldNumber(c, "TargetRms", 1.0, 1e-30, 1e30, node, path);
        } else if (c.type == "StatisticsExtractionComponent") {
            fieldInt(c, "InputPeriod", 1, 1, 1, node, path);
            fieldInt(c, "OutputPeriod", 1, 1, 1, node, path);
            fieldInt(c, "InputDim", dim, dim, dim, node, path);
            if (!fieldBool(c, "IncludeVarinance", true))
                throw ModelError("Model file " + path + ": unsupported statistics extraction " + node);
        } else if (c.type == "StatisticsPoolingComponent") {
            // The pooling window is LeftContext + RightContext + 1 frames. InputDim must be 2 *
            // dim + 1, for example 1025 when dim is 512.
            net.m_numLogCountFeatures = fieldInt(c, "NumLogCountFeatures", 0, 0, kMaxDim, node, path);
            net.m_outputStddevs = fieldBool(c, "OutputStddevs", true);
            net.m_varianceFloor = static_cast<float>(fieldNumber(c, "VarianceFloor", 1e-10, 0.0, 1e30, node, path));
            net.m_maxPoolFrames = fieldInt(c, "LeftContext", 0, 0, kMaxPoolContext, node, path)
                                  + fieldInt(c, "RightContext", 0, 0, kMaxPoolContext, node, path) + 1;
            fieldInt(c, "InputDim", 2 * dim + 1, 2 * dim + 1, 2 * dim + 1, node, path);
            if (!net.m_outputStddevs)
                throw ModelError("Model file " + path + ": unsupported statistics pooling " + node);
            // Once set, any further chain layer is refused at the top of the loop.
            pooled = true;
        } else {
            throw ModelError("Model file " + path + ": unsupported component type " + c.type);
        }
    }
    if (!pooled)
        throw ModelError("Model file " + path + " has no statistics pooling");
    // Offsets that only look forward, such as {1, 2}, leave a negative left context and are
    // refused.
    if (net.m_leftContext < 0 || net.m_rightContext < 0)
        throw ModelError("Model file " + path + ": the network's frame offsets are not supported");

    const Component& e = componentOf(embedNode);
    const Matrix& w = fieldMatrix(e, "LinearParams", embedNode, path);
    const Matrix& b = fieldMatrix(e, "BiasParams", embedNode, path);
    // The layout matches embed: the log-count features, then dim means, then dim standard
    // deviations.
    net.m_embedInputDim = net.m_numLogCountFeatures + 2 * dim;
    if (w.cols != net.m_embedInputDim || b.cols != w.rows || w.rows <= 0 || w.rows > kMaxDim)
        throw ModelError("Model file " + path + ": dimensions of " + embedNode + " do not match");
    net.m_embedOutputDim = w.rows;

    // Values are read only now, after every check has passed.
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const LayerParameters& p = parameters[i];
        FrameLayer& layer = net.m_layers[i];
        layer.weights = r.values(*p.weights);
        layer.bias = r.values(*p.bias);
        if (!p.mean)
            continue;
        const std::vector<float> means = r.values(*p.mean);
        const std::vector<float> variances = r.values(*p.variance);
        layer.bnScale.resize(layer.outputDim);
        layer.bnOffset.resize(layer.outputDim);
        for (int k = 0; k < layer.outputDim; ++k) {
            // Batch-norm is folded into a scale and offset, so v becomes (v - mean) * scale. For
            // example, with variance 3.999, epsilon 0.001 and targetRms 1, scale is 0.5. With mean
            // 2, offset is -1, so v = 4 maps to 1.
            const double scale = p.targetRms / std::sqrt(std::max(0.0, double(variances[k])) + p.epsilon);
            const double offset = -means[k] * scale;
            // Written as !(x <= FLT_MAX) so that a NaN fails too.
            if (!(std::fabs(scale) <= FLT_MAX) || !(std::fabs(offset) <= FLT_MAX))
                throw ModelError("Model file " + path + ": the batch-norm after layer " + std::to_string(i + 1)
                                 + " is out of range");
            layer.bnScale[k] = static_cast<float>(scale);
            layer.bnOffset[k] = static_cast<float>(offset);
        }
    }
    net.m_embedWeights = r.values(w);
    net.m_embedBias = r.values(b);
    return net;
}

// Input is rows by m_inputDim floats, row-major. Each layer loses as many rows as its splice span,
// and too few rows give an empty result.
std::vector<float> XvectorNetwork::forwardFrames(const float* input, std::size_t rows) const
{
    std::vector<float> cur(input, input + rows * static_cast<std::size_t>(m_inputDim));
    std::size_t curRows = rows;
    std::vector<float> out;
    for (const FrameLayer& L : m_layers) {
        // Offsets {-2, 0, 2} give a span of 4, so 10 input rows give 6 output rows.
        const int span = L.offsets.back() - L.offsets.front();
        if (curRows <= static_cast<std::size_t>(span))
            return {};
        const std::size_t outRows = curRows - span;
        out.assign(outRows * L.outputDim, 0.0f);
        // The bias is written into the first row and copied to the others, so beta = 1 in sgemm
        // adds onto it.
        for (int r = 0; r < L.outputDim; ++r) // bias in every row, then accumulate
            out[r] = L.bias[r];
        for (std::size_t i = 1; i < outRows; ++i)
            std::memcpy(out.data() + i * L.outputDim, out.data(), L.outputDim * sizeof(float));
        const int k = static_cast<int>(L.offsets.size());
        // Each weight row holds k blocks of inputDim values, one per offset. Block j multiplies
        // the input shifted by offsets[j] - offsets.front() rows. The leading dimension k *
        // inputDim steps over the other blocks, and the transpose applies W to each frame.
        for (int j = 0; j < k; ++j) {
            const int shift = L.offsets[j] - L.offsets.front();
            cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(outRows), L.outputDim, L.inputDim, 1.0f,
                        cur.data() + static_cast<std::size_t>(shift) * L.inputDim, L.inputDim,
                        L.weights.data() + static_cast<std::size_t>(j) * L.inputDim, k * L.inputDim, 1.0f, out.data(),
                        L.outputDim);
        }
        const bool bn = !L.bnScale.empty();
        // ReLU first, then the folded batch-norm, matching the order parse accepts.
        for (std::size_t i = 0; i < outRows; ++i) {
            float* row = out.data() + i * L.outputDim;
            for (int d = 0; d < L.outputDim; ++d) {
                float v = row[d];
                if (L.relu && v < 0)
                    v = 0;
                if (bn)
                    v = v * L.bnScale[d] + L.bnOffset[d];
                row[d] = v;
            }
        }
        cur.swap(out);
        curRows = outRows;
    }
    return cur;
}

// sum and sumSquares hold frameOutputDim values each, accumulated over count frames. Every
// log-count feature gets the same log(count), with count floored at 1 for the log.
std::vector<float> XvectorNetwork::embed(const double* sum, const double* sumSquares, double count) const
{
    const int dim = frameOutputDim();
    std::vector<float> stats(m_embedInputDim);
    for (int i = 0; i < m_numLogCountFeatures; ++i)
        stats[i] = static_cast<float>(std::log(std::max(count, 1.0)));
    float* mean = stats.data() + m_numLogCountFeatures;
    float* sd = mean + dim;
    for (int d = 0; d < dim; ++d) {
        const double m = sum[d] / count;
        // Variance is E[x^2] - mean^2, raised to the floor so that rounding cannot make it
        // negative before the square root.
        const double var = std::max(sumSquares[d] / count - m * m, double(m_varianceFloor));
        mean[d] = static_cast<float>(m);
        sd[d] = static_cast<float>(std::sqrt(var));
    }
    // Starts from the bias; gemv with beta = 1 adds W times the statistics.
    std::vector<float> out(m_embedBias);
    cblas_sgemv(CblasRowMajor, CblasNoTrans, m_embedOutputDim, m_embedInputDim, 1.0f, m_embedWeights.data(), m_embedInputDim,
                stats.data(), 1, 1.0f, out.data(), 1);
    return out;
}

namespace {

// A binary object, marked by "\0B", is one matrix or vector right after the marker. Otherwise the
// text between the first '[' and the next ']' is read as numbers, one matrix row per non-empty
// line.
std::vector<float> readKaldiObject(const std::string& path, bool vector, int& rows, int& cols)
{
    const std::vector<char> bytes = readWholeFile(path);
    if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] == 'B') {
        BinaryReader r({bytes.data(), bytes.size()}, path);
        r.seek(2);
        const Matrix m = r.matrix(vector);
        rows = m.rows;
        cols = m.cols;
        return r.values(m);
    }
    // Text: "[ a b c ]" for a vector, "[\n a b\n c d ]" for a matrix.
    std::string text(bytes.begin(), bytes.end());
    const std::size_t open = text.find('[');
    const std::size_t close = text.find(']', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos)
        throw ModelError("File " + path + " is not a Kaldi " + (vector ? "vector" : "matrix"));
    std::vector<float> data;
    rows = 0;
    cols = 0;
    std::istringstream lines(text.substr(open + 1, close - open - 1));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        int n = 0;
        std::string word;
        while (in >> word) {
            char* end = nullptr;
            const float v = std::strtof(word.c_str(), &end);
            // Each word must parse whole as a finite float; partial parses, NaN and infinity are
            // refused.
            if (end == word.c_str() || *end != '\0' || !std::isfinite(v))
                throw ModelError("File " + path + " holds a value that is not a number: " + word.substr(0, 20));
            data.push_back(v);
            ++n;
        }
        if (n == 0)
            continue;
        if (cols != 0 && n != cols && !vector)
            throw ModelError("File " + path + " has rows of different lengths");
        // A vector gathers all words into one row across lines. In a matrix each line is a row, so
        // "[\n 1 2\n 3 4 ]" gives 2 rows and 2 columns.
        cols = vector ? cols + n : n;
        rows = vector ? 1 : rows + 1;
    }
    return data;
}

} // namespace

std::vector<float> readKaldiVector(const std::string& path)
{
    int rows = 0, cols = 0;
    // The dimensions are discarded; the vector's length is its size.
    return readKaldiObject(path, true, rows, cols);
}

std::vector<float> readKaldiMatrix(const std::string& path, int& rows, int& cols)
{
    return readKaldiObject(path, false, rows, cols);
}

} // namespace kavrin::diarization
