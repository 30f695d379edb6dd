// MPEG video decoder library: the decoder object that callers see.
//
// One CMpegVideoDecoder decodes one video elementary stream (stream type 4,
// MPEG-4 Part 2 simple profile, is the one this library decodes) into the
// caller's buffer in one of the output formats below. Pictures come out one
// reference picture late (the first DecodeFrame after SetOutputFormat delivers
// the black start picture), exactly as the playback engine expects.
#pragma once

#include <cstddef>
#include <cstdint>

// Results of the library's operations.
enum : int {
    MPEG_RESULT_OK = 0,             // success
    MPEG_RESULT_NOT_DECODED = -1,   // picture not decoded into a destination (also a picture
                                    // that is not coded: its state's codingType is then 3)
    MPEG_RESULT_NEED_DATA = 2,      // not enough data, or a bad argument
    MPEG_RESULT_NO_MEMORY = 3,      // an allocation failed (object unusable)
    MPEG_RESULT_NOT_CONFIGURED = 4, // no stream headers yet / no output format
    MPEG_RESULT_HEADER_ERROR = 5,   // headers or picture header cannot be parsed, picture size
                                    // changed after set-up or does not fit the destination
};

// Stream types (the reader chosen at creation).
enum : int {
    MPEG_STREAM_MPEG1 = 0,
    MPEG_STREAM_MPEG2 = 1,
    MPEG_STREAM_H261 = 2,
    MPEG_STREAM_H263 = 3,
    MPEG_STREAM_MPEG4 = 4,
};

// Output formats (first argument of SetOutputFormat).
enum : uint8_t {
    MPEG_OUTPUT_YUY2 = 1,          // Y0 U Y1 V
    MPEG_OUTPUT_UYVY = 2,          // U Y0 V Y1
    MPEG_OUTPUT_RGB24 = 3,         // B G R, top-down
    MPEG_OUTPUT_RGB32 = 4,         // B G R 0, top-down
    MPEG_OUTPUT_RGB24_FLIPPED = 19, // B G R, bottom-up
    MPEG_OUTPUT_RGB32_FLIPPED = 20, // B G R 0, bottom-up
    // B G R 255, top-down: RGB32 whose fourth byte is an opaque alpha, as
    // image libraries (Qt's RGB32) require of that layout.
    MPEG_OUTPUT_RGB32_OPAQUE = 36,
};

// Largest picture the library accepts (pixels per side, macroblocks in all).
constexpr int32_t MPEG_MAX_PICTURE_SIDE = 4096;
constexpr int32_t MPEG_MAX_MACROBLOCKS = 36864; // 3840 x 2304

// Description of the stream. -2 (254 in an 8-bit field) means "not set".
constexpr uint8_t kMpegNotSet = 254;
constexpr int32_t kMpegSizeNotSet = -2;
constexpr double kMpegFrameRateNotSet = -2.0;
struct MpegStreamSettings {
    uint8_t structure;
    uint8_t streamType;
    uint8_t groupMode;   // 3: B pictures may occur (output one reference picture late)
    int32_t widthMb;     // width in macroblocks (rounded up)
    int32_t heightMb;    // height in macroblocks (rounded up)
    double frameRate;
    uint8_t paramA;
    uint8_t paramB;
    uint8_t groupParam;
    uint8_t modeFlag;
    uint8_t flagC;
    uint8_t hasMatrices;
    uint8_t intraMatrix[64];    // raster order
    uint8_t nonIntraMatrix[64]; // raster order
};

// State of the picture last parsed.
struct MpegPictureState {
    double seconds;          // picture time in seconds
    int32_t readerValues[3]; // reader bookkeeping
    double time;             // picture time in frame periods
    uint8_t codingType;      // 0 I, 1 P, 2 B, 3 not coded (or not decodable, e.g. S-VOP)
    double quantiser;        // average quantiser of the decoded picture
};

// Post-filter mode and window (pixels).
struct MpegOutputArea {
    int8_t mode; // 0..9, see SetOutputArea
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
};

// Per-macroblock record of the re-encoding back ends: where the macroblock's
// bits lie in the write buffer and what it was written with. Filled for every
// macroblock a back end writes (also when it writes nothing for it).
struct MacroblockOutputRecord {
    int32_t start;      // byte of the write buffer where the macroblock began
    int32_t end;        // byte where it ended
    uint8_t startBits;  // bits of that byte already taken when it began (0..7)
    uint8_t endBits;    // bits of the end byte taken when it ended (0..7)
    uint8_t quantiser;  // the macroblock's quantiser
    uint8_t inter;      // 1 when it is not intra
    uint16_t group;     // group of blocks (H.261, H.263; 0 elsewhere)
    uint16_t index;     // row x width in macroblocks + column (H.261: address in the group)
    int16_t vectorX;    // the vector prediction, half samples (MPEG-1/2: the predictor after it)
    int16_t vectorY;
    int16_t further[2]; // MPEG-4: the prediction of block 2 of a four-vector macroblock; else 0
};

// Macroblock kinds reported by GetMotionVectors.
enum : uint8_t {
    MPEG_MB_INTRA = 0,     // no vectors
    MPEG_MB_INTER = 1,     // one vector (all four entries equal)
    MPEG_MB_INTER4V = 2,   // four vectors, one per 8x8 luma block (raster order)
    MPEG_MB_NOT_CODED = 3, // skipped: zero vector, no residual
};

// Motion of one macroblock of the last decoded picture. Vectors are the luma
// vectors as decoded (after prediction and range wrap), in half-sample units.
struct MpegMacroblockMotion {
    uint8_t mode;
    uint8_t quant;
    int16_t mvX[4];
    int16_t mvY[4];
};

class CMpegStreamReader;
class CMpegStreamWriter;
class CMpegFrameStore;
class CMpegOutputTarget;
struct MpegDecoderState;

class CMpegVideoDecoder final {
public:
    // Finds the stream headers in the first min(length, 1024) bytes of data;
    // without data (buffered mode) takes those AppendStreamData found. Copies
    // the settings out, writes the output's sequence headers into the write
    // buffer (their bytes in *pHeaderBytesOut, -1 when they did not fit)
    // unless option 0x01, and gives the headers' length in *pConsumedOut.
    // 0, or 5 when no complete headers were found (or the picture size differs
    // from the one the output was set up for).
    virtual int DecodeHeaders(MpegStreamSettings* pSettingsOut, int32_t* pHeaderBytesOut,
                              uint8_t* pWriteBuffer, int32_t* pConsumedOut, const uint8_t* pData,
                              uint32_t nLength);
    // Builds the frame store and output target for the configured stream.
    virtual int SetOutputFormat(uint8_t nFormat, int8_t nMaxDecodeLevel, int8_t nWriteLevel,
                                const MpegOutputArea* pArea, const int32_t* pDepthValues,
                                int32_t nMaskValue, const int8_t* pMaskMap, int32_t nMaskStride);
    // Decodes one picture (data at its VOP start code, nLength bytes) and writes
    // the picture to be shown into pDst (nDstSize bytes, rows nStride bytes apart,
    // nStride > 0). 0 picture written; -1 not decoded (a not-coded VOP: nothing
    // written, the times reported, codingType 3 in the state); 2 bad argument /
    // ring too short; 4 not configured; 5 picture header error, size change,
    // destination too small. With a write buffer the picture is also re-coded;
    // pWriteCounts receives the number of pictures written, then the bytes of
    // each (see SetWriteCountsSize).
    virtual int DecodeFrame(double* pTimeOut, uint8_t* pDst, int32_t nStride, uint32_t nDstSize,
                            MpegPictureState* pStateOut, uint32_t nLength, int32_t* pWriteCounts,
                            uint8_t* pWriteBuffer, int32_t* pConsumedOut, const uint8_t* pData);
    virtual int DecodeBufferedFrame(double* pTimeOut, uint8_t* pDst, int32_t nStride,
                                    uint32_t nDstSize, MpegPictureState* pStateOut,
                                    int32_t* pWriteCounts, uint8_t* pWriteBuffer,
                                    int32_t* pConsumedOut, const uint8_t* pData);
    // Copies the picture of the last DecodeFrame destination into pDst.
    virtual int CopyLastPicture(uint8_t* pDst, int32_t nStride, uint32_t nDstSize);
    // Option bits of the re-encoding: 0x01 DecodeHeaders writes no sequence
    // headers, 0x02 no group header before intra pictures, 0x04 no picture
    // headers, 0x08 pictures are not ended with Flush, 0x20/0x40/0x80 no I/P/B
    // pictures are written.
    virtual void SetOptions(uint32_t nOptions);
    virtual void SetOutputArea(int8_t nMaxDecodeLevel, int8_t nWriteLevel, const MpegOutputArea* pArea);
    virtual int AppendStreamData(const uint8_t* pData, int32_t nLength);
    virtual double GetBufferState(int32_t* pIndexedCount);
    virtual MacroblockOutputRecord* GetMacroblockRecords();
    // Exports of the shown reference picture (16C x 16R pixels, see docs).
    virtual int GetPictureRgb(uint8_t* pDst, int bRgb24);
    virtual int GetPictureYuv(uint8_t* pDst);
    virtual int GetUserData(char* pText128);
    virtual int SetUserData(const char* pText128);

    // --- additions of this library ---

    // At maximum decode level 4 (hold mode) the destination shows the picture
    // decoded one call earlier; this writes into pDst the last destination's
    // picture blended toward the held one by the time dSeconds (between the
    // two pictures' times, at least half a frame period from each; otherwise
    // a plain copy as CopyLastPicture). 0, -1 without a last destination, 4
    // not configured, 5 destination too small.
    int CopyPictureAt(double dSeconds, uint8_t* pDst, int32_t nStride, uint32_t nDstSize);

    // Bytes occupied by the last picture given to DecodeFrame: from its VOP start
    // code to the end of its byte-alignment stuffing (equals the VOP's length for
    // a well-formed VOP). 0 before the first picture or after a header error.
    uint32_t GetLastConsumedBytes() const;
    // Bits from the start of the last picture given to DecodeFrame to the end
    // of its picture header (0 before the first picture or after a header error).
    uint32_t GetLastPictureHeaderBits() const;

    // Per-macroblock mode and luma motion vectors (half-sample units) of the last
    // picture whose macroblocks were decoded, in raster order; *pWidthMb and
    // *pHeightMb receive the dimensions (may be NULL). NULL before SetOutputFormat.
    // A not-coded VOP leaves the previous picture's records unchanged.
    const MpegMacroblockMotion* GetMotionVectors(int32_t* pWidthMb, int32_t* pHeightMb) const;

    // Picture size in pixels as the stream declares it (0 before headers). The
    // destination receives exactly this size (cropped from whole macroblocks).
    void GetPictureSize(int32_t* pWidth, int32_t* pHeight) const;
    // Bytes per destination row the output format needs for the picture width.
    int32_t GetOutputRowBytes() const;

    // Size of the write buffers later given to DecodeFrame: the re-encoding
    // back end stores at most this many bytes (0, the default, stores none and
    // reports -1 as the picture's byte count).
    void SetWriteBufferSize(uint32_t nBytes);
    // Entries of the write-counts arrays later given to DecodeFrame (at least
    // 2, the default: the count and the picture's bytes). With more, filler
    // pictures for a gap in time (not-coded pictures at each frame period
    // between two pictures' times; written at write level 4) take one entry
    // each; those that do not fit are neither written nor counted. With the
    // default no filler pictures are made.
    void SetWriteCountsSize(int32_t nEntries);

    // Re-encoding into MPEG-2 writes every picture as a pair of field
    // pictures (the picture's upper half of macroblock rows the top field,
    // the lower half the bottom one): the stream settings' `structure` is 2
    // from then on, whatever the input. Needs an even number of macroblock
    // rows; other sizes are not written.
    void SetFieldPairs(bool bOn);

    // 0 = scalar code only, 1 = SSE2 where available (default). Both give
    // identical pictures.
    void SetAcceleration(int nMode);
    int GetAcceleration() const;

    CMpegVideoDecoder(const CMpegVideoDecoder&) = delete;
    CMpegVideoDecoder& operator=(const CMpegVideoDecoder&) = delete;

private:
    CMpegVideoDecoder();
    ~CMpegVideoDecoder();
    friend int CreateMpegVideoDecoder(CMpegVideoDecoder**, int, int, int, const MpegStreamSettings*);
    friend void DestroyMpegVideoDecoder(CMpegVideoDecoder*);

    int DecodePicture(double* pTimeOut, uint8_t* pDst, int32_t nStride, uint32_t nDstSize,
                      MpegPictureState* pStateOut, uint32_t nLength, int32_t* pWriteCounts,
                      uint8_t* pWriteBuffer, int32_t* pConsumedOut, const uint8_t* pData,
                      bool bBuffered);
    // Buffered mode: searches the stream buffer from nStart for the stream
    // headers (offset after them, or where the search stopped), and indexes
    // the pictures appended since the last call (entries added).
    size_t FindStreamHeaders(size_t nStart, size_t nLength);
    // What DecodeHeaders reports and writes once the headers are known.
    int ReportHeaders(MpegStreamSettings* pSettingsOut, int32_t* pHeaderBytesOut, uint8_t* pWriteBuffer,
                      int32_t* pConsumedOut);
    int32_t IndexFrames();

    MpegDecoderState* m_pState;
};

// Creates a decoder (stream type, output type of the writer, reserved value:
// only the low bytes count). Returns 0; *ppDecoder is NULL when allocation failed.
int CreateMpegVideoDecoder(CMpegVideoDecoder** ppDecoder, int nStreamType, int nOutputType,
                           int nReserved, const MpegStreamSettings* pSettings);
void DestroyMpegVideoDecoder(CMpegVideoDecoder* pDecoder);
// The description CreateMpegVideoDecoder starts from without settings: every
// field that the stream headers give is "not set".
void MpegDefaultStreamSettings(MpegStreamSettings* pSettings, int nStreamType, int nReserved);

// The level rule of DecodeFrame's ring decoding as a free function.
int ComputeSkipLevel(int nStartLevel, int nCap, int nQueueDepth, const int32_t* pThresholds,
                     bool bCapFlag);
