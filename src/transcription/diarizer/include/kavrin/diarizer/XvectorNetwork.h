#pragma once
// The x-vector speaker-embedding network read from a Kaldi nnet3 binary "raw" file.
// Only the part up to the embedding layer (the affine layer after statistics pooling)
// is kept; the training classifier after it is ignored.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavrin::diarization {

// One frame-level layer: an affine map over spliced frames, then ReLU, then
// batch-norm folded into a per-dimension scale and offset.
struct FrameLayer {
    std::vector<int> offsets; // frame offsets spliced into the input, ascending
    int inputDim = 0;         // dimension of one input frame
    int outputDim = 0;
    std::vector<float> weights; // outputDim x (offsets.size() * inputDim), row-major
    std::vector<float> bias;    // outputDim
    bool relu = false;
    std::vector<float> bnScale; // empty when there is no batch-norm
    std::vector<float> bnOffset;
};

class XvectorNetwork {
public:
    // Throws ModelError with the path and the reason when the file can't be used: damaged,
    // of another kind, or asking for sizes beyond any such network.
    static XvectorNetwork load(const std::string& path);
    // The same from the file's bytes; `path` names the file in messages.
    static XvectorNetwork parse(std::string_view bytes, const std::string& path);

    int inputDim() const { return m_inputDim; }
    int frameOutputDim() const { return m_layers.empty() ? 0 : m_layers.back().outputDim; }
    int embeddingDim() const { return m_embedOutputDim; }
    int leftContext() const { return m_leftContext; }
    int rightContext() const { return m_rightContext; }
    // Frames of statistics the pooling layer looks at (its right context + 1).
    int maxPoolFrames() const { return m_maxPoolFrames; }
    const std::vector<FrameLayer>& layers() const { return m_layers; }

    // Frame-level forward pass. `input` holds rows of inputDim() values and must carry
    // leftContext() extra rows before and rightContext() after the frames wanted;
    // returns (rows - leftContext - rightContext) x frameOutputDim() values.
    std::vector<float> forwardFrames(const float* input, std::size_t rows) const;

    // Embedding from pooled statistics: mean and standard deviation of the last
    // frame-level layer's outputs over `count` frames, given their sums.
    std::vector<float> embed(const double* sum, const double* sumSquares, double count) const;

private:
    int m_inputDim = 0;
    int m_leftContext = 0;
    int m_rightContext = 0;
    int m_maxPoolFrames = 0;
    std::vector<FrameLayer> m_layers;
    int m_numLogCountFeatures = 0;
    bool m_outputStddevs = true;
    float m_varianceFloor = 1e-10f;
    int m_embedInputDim = 0;
    int m_embedOutputDim = 0;
    std::vector<float> m_embedWeights;
    std::vector<float> m_embedBias;
};

// Kaldi text vector ("[ 1 2 3 ]") or binary vector ("\0BFV ").
std::vector<float> readKaldiVector(const std::string& path);
// Kaldi matrix, text or binary; returns row-major data and sets rows/cols.
std::vector<float> readKaldiMatrix(const std::string& path, int& rows, int& cols);

} // namespace kavrin::diarization
