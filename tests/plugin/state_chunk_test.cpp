// The plug-in's own state chunk: its exact bytes, what reading it restores, damaged chunks (which must
// never be read outside their bytes), the editor size it carries, and the host's stream around it.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/igraphics.h"
#include "plugin/factory.h"
#include "plugin/sorvo_auto_mixer.h"
#include "support/plugin_sandbox.h"
#include "tools/vst3_host.h"

namespace {

static auto* const sandbox = addPluginSandbox();

using Bytes = std::vector<std::uint8_t>;

// Little-endian fields, written one after the other.
struct ChunkWriter {
    Bytes bytes;
    ChunkWriter& i32(std::int32_t v) { return raw(&v, 4); }
    ChunkWriter& f64(double v) { return raw(&v, 8); }
    ChunkWriter& text(const std::string& s) { return raw(s.data(), s.size()); }
    ChunkWriter& raw(const void* p, size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
        return *this;
    }
    // Tag, version, accent, width, height, then the name with its length.
    ChunkWriter& head(std::int32_t accent, std::int32_t w, std::int32_t h, const std::string& name,
                      std::int32_t version = 1) {
        return i32(0x53415331)
            .i32(version)
            .i32(accent)
            .i32(w)
            .i32(h)
            .i32(static_cast<std::int32_t>(name.size()))
            .text(name);
    }
};

const std::vector<double> kValues{1.0, 20.0, 3.0, -6.0, 1.0, 6.0, -30.0, 0.5, -40.0, -3.0, 0.0};

// A whole chunk with the given values and count.
Bytes chunkWith(const std::vector<double>& values, std::int32_t count, const std::string& name = "Take",
                std::int32_t modified = 0, std::int32_t factory = 0) {
    ChunkWriter w;
    w.head(1, 542, 428, name).i32(modified).i32(factory).i32(count);
    for (double v : values) w.f64(v);
    w.i32(0);
    return w.bytes;
}

iplug::IByteChunk toChunk(const Bytes& bytes) {
    iplug::IByteChunk chunk;
    chunk.PutBytes(bytes.data(), static_cast<int>(bytes.size()));
    return chunk;
}

Bytes toBytes(const iplug::IByteChunk& chunk) {
    return Bytes(chunk.GetData(), chunk.GetData() + chunk.Size());
}

class StateChunk : public ::testing::Test {
protected:
    void SetUp() override { plug = std::make_unique<SorvoAutoMixer>(iplug::InstanceInfo{}); }
    void TearDown() override {
        plug->SetUI(nullptr);
        plug.reset();
    }
    double value(int p) const { return plug->GetParam(p)->Value(); }
    int read(const Bytes& bytes, int pos = 0) { return plug->UnserializeState(toChunk(bytes), pos); }
    // A recognisable state before a read: name, accent, Range and editor size all off their defaults.
    void markBefore() {
        {
            std::lock_guard lock(plug->presetMutex);
            plug->currentName = "Before";
        }
        plug->setAccentIndex(3);
        plug->accentChanged = false;
        plug->GetParam(kRange)->Set(25.0);
        plug->SetEditorSize(678, 535);
        plug->storedEditorWidth = 678;
    }
    void expectBeforeKept() {
        EXPECT_EQ(plug->presetName(), "Before");
        EXPECT_EQ(plug->accentIndex.load(), 3);
        EXPECT_FALSE(plug->accentChanged.load());
        EXPECT_EQ(plug->GetEditorWidth(), 678);
        EXPECT_EQ(plug->storedEditorWidth, 678);
    }

    std::unique_ptr<SorvoAutoMixer> plug;
};

TEST_F(StateChunk, KnownValuesGiveExactlyTheseBytes) {
    for (int i = 0; i < kNumParams; ++i) plug->GetParam(i)->Set(kValues[static_cast<size_t>(i)]);
    plug->setAccentIndex(2);
    plug->SetEditorSize(813, 642);
    {
        std::lock_guard lock(plug->presetMutex);
        plug->currentName = "Vo";
    }
    plug->retakePresetSnapshot(true);  // carried as modified

    iplug::IByteChunk chunk;
    ASSERT_TRUE(plug->SerializeState(chunk));
    const Bytes expected{
        0x31, 0x53, 0x41, 0x53,                          // 'SAS1'
        0x01, 0x00, 0x00, 0x00,                          // version 1
        0x02, 0x00, 0x00, 0x00,                          // accent 2
        0x2D, 0x03, 0x00, 0x00,                          // width 813
        0x82, 0x02, 0x00, 0x00,                          // height 642
        0x02, 0x00, 0x00, 0x00,                          // name length 2
        0x56, 0x6F,                                      // "Vo"
        0x01, 0x00, 0x00, 0x00,                          // modified
        0x00, 0x00, 0x00, 0x00,                          // not factory
        0x0B, 0x00, 0x00, 0x00,                          // 11 values
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // Bypass 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x40,  // Range 20
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x40,  // Group 3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0xC0,  // Weight -6
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F,  // Priority 1
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x40,  // Ride 6
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x3E, 0xC0,  // Target -30
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // Input 0.5
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x44, 0xC0,  // Voice Floor -40
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0xC0,  // Output -3
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // Auto Noise Floor 0
        0x00, 0x00, 0x00, 0x00,                          // host bypass off
    };
    EXPECT_EQ(toBytes(chunk), expected);
}

TEST_F(StateChunk, WithoutAPresetTheChunkIs128Bytes) {
    iplug::IByteChunk chunk;
    ASSERT_TRUE(plug->SerializeState(chunk));
    ASSERT_EQ(chunk.Size(), 128);
    std::int32_t nameLength = -1, width = 0, height = 0;
    chunk.Get(&width, 12);
    chunk.Get(&height, 16);
    chunk.Get(&nameLength, 20);
    EXPECT_EQ(nameLength, 0);
    EXPECT_EQ(width, 542);
    EXPECT_EQ(height, 428);
}

TEST_F(StateChunk, ReadingRestoresValuesNameFlagsAndAccent) {
    const Bytes bytes = chunkWith(kValues, 11, "Stage", 1, 1);
    EXPECT_EQ(read(bytes), static_cast<int>(bytes.size()) - 4);  // just after the values
    for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(value(i), kValues[static_cast<size_t>(i)]) << i;
    EXPECT_EQ(plug->presetName(), "Stage");
    EXPECT_TRUE(plug->presetIsFactory());
    EXPECT_EQ(plug->accentIndex.load(), 1);
    EXPECT_TRUE(plug->accentChanged.load());  // the editor is rebuilt for it
    EXPECT_TRUE(plug->retakeRequested.load());
    plug->OnIdle();  // the snapshot is taken and the carried mark becomes the preset's mark
    EXPECT_TRUE(plug->presetModified());

    // Written again, the same bytes come back (host bypass is the framework's and stays off here).
    iplug::IByteChunk again;
    ASSERT_TRUE(plug->SerializeState(again));
    EXPECT_EQ(toBytes(again), bytes);
}

TEST_F(StateChunk, ValuesAreSteppedAndClampedAndAChunkMayStartInsideAnother) {
    std::vector<double> values(11, 0.0);
    values[kGroup] = 2.6;      // stepped: 3
    values[kRange] = 99.0;     // clamped: 30
    values[kTarget] = -60.04;  // clamped: -60
    values[kPriority] = 0.4;   // stepped: 0
    Bytes bytes{0xEE, 0xEE, 0xEE};
    const Bytes own = chunkWith(values, 11);
    bytes.insert(bytes.end(), own.begin(), own.end());
    EXPECT_EQ(read(bytes, 3), 3 + static_cast<int>(own.size()) - 4);
    EXPECT_EQ(value(kGroup), 3.0);
    EXPECT_EQ(value(kRange), 30.0);
    EXPECT_EQ(value(kTarget), -60.0);
    EXPECT_EQ(value(kPriority), 0.0);
}

// Damaged chunks: never a byte outside the chunk (the sanitizer build watches). A chunk that carries our
// tag is never read as plain parameter values: a damaged head refuses the whole chunk and changes nothing.
TEST_F(StateChunk, DamagedHeadsWithOurTagAreRefusedAndChangeNothing) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"the tag alone", ChunkWriter{}.i32(0x53415331).bytes},
        {"eight bytes with the tag", ChunkWriter{}.i32(0x53415331).i32(1).bytes},
        {"cut inside the head", ChunkWriter{}.i32(0x53415331).i32(1).i32(0).i32(542).bytes},
        {"name longer than the chunk",
         ChunkWriter{}.i32(0x53415331).i32(1).i32(0).i32(542).i32(428).i32(0x7FFFFFFF).text("ab").bytes},
        {"name of -1 bytes",
         ChunkWriter{}.i32(0x53415331).i32(1).i32(0).i32(542).i32(428).i32(-1).i32(0).i32(0).i32(0).bytes},
        {"negative count", ChunkWriter{}.head(0, 542, 428, "x").i32(0).i32(0).i32(-1).f64(1.0).bytes},
        {"count missing", ChunkWriter{}.head(0, 542, 428, "x").i32(0).i32(0).bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        markBefore();
        std::vector<double> before;
        for (int i = 0; i < kNumParams; ++i) before.push_back(value(i));
        EXPECT_EQ(read(c.bytes), -1);
        for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(value(i), before[static_cast<size_t>(i)]) << i;
        expectBeforeKept();
        EXPECT_FALSE(plug->retakeRequested.load());
    }
}

// Fewer than four bytes cannot carry the tag: the plain restore, which finds no whole value.
TEST_F(StateChunk, ThreeBytesGoToThePlainRestore) {
    markBefore();
    EXPECT_EQ(read({0x31, 0x53, 0x41}), -1);
    expectBeforeKept();
}

// A chunk of ours whose values are cut short is refused whole: nothing before the cut is applied either.
TEST_F(StateChunk, ValuesRunningOutGiveMinusOneAndChangeNothing) {
    const std::vector<double> ten(kValues.begin(), kValues.end() - 1);
    ChunkWriter cut;
    cut.head(4, 813, 642, "Short").i32(1).i32(0).i32(11);
    for (double v : ten) cut.f64(v);
    cut.raw("\x01\x02\x03", 3);  // a piece of the eleventh value
    ChunkWriter huge;            // a huge count with one value
    huge.head(0, 542, 428, "").i32(1).i32(0).i32(0x7FFFFFFF).f64(1.0);
    ChunkWriter none;  // the count and nothing after it
    none.head(2, 813, 642, "None").i32(1).i32(1).i32(1);

    for (const Bytes* bytes : {&cut.bytes, &huge.bytes, &none.bytes}) {
        SetUp();
        markBefore();
        plug->GetParam(kWeight)->Set(7.0);
        plug->modifiedDetected = true;
        std::vector<double> before;
        for (int i = 0; i < kNumParams; ++i) before.push_back(value(i));
        EXPECT_EQ(read(*bytes), -1);
        for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(value(i), before[static_cast<size_t>(i)]) << i;
        expectBeforeKept();
        EXPECT_TRUE(plug->presetModified());
        EXPECT_FALSE(plug->retakeRequested.load());
    }
}

TEST_F(StateChunk, CountsOtherThanElevenAndOddFields) {
    {
        SCOPED_TRACE("count 0: every parameter at its default");
        plug->GetParam(kWeight)->Set(5.0);
        const Bytes bytes = ChunkWriter{}.head(0, 542, 428, "abc").i32(0).i32(0).i32(0).bytes;
        EXPECT_EQ(read(bytes), 36 + 3);
        for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(value(i), plug->GetParam(i)->GetDefault()) << i;
    }
    {
        SCOPED_TRACE("count 12: the twelfth value is read past");
        std::vector<double> twelve = kValues;
        twelve.push_back(123.0);
        const Bytes bytes = chunkWith(twelve, 12);
        EXPECT_EQ(read(bytes), static_cast<int>(bytes.size()) - 4);
        EXPECT_EQ(value(kOutput), -3.0);
    }
    {
        SCOPED_TRACE("a zero byte inside the name field cuts the name, the field's length still counts");
        ChunkWriter w;
        w.i32(0x53415331).i32(7).i32(0).i32(542).i32(428).i32(5).raw("ab\0cd", 5).i32(1).i32(0).i32(11);
        for (double v : kValues) w.f64(v);
        EXPECT_EQ(read(w.bytes), 24 + 5 + 12 + 88);  // version 7 is read like version 1
        EXPECT_EQ(plug->presetName(), "ab");
        plug->checkPresetModified();
        EXPECT_TRUE(plug->presetModified());
    }
    for (std::int32_t accent : {7, -1, 5, 0}) {
        SCOPED_TRACE(accent);
        plug->setAccentIndex(2);
        read(ChunkWriter{}.head(accent, 542, 428, "").i32(0).i32(0).i32(0).bytes);
        EXPECT_EQ(plug->accentIndex.load(), accent == 5 ? 5 : 0);
    }
}

TEST_F(StateChunk, AChunkWithoutTheTagSetsTheParametersFromItsDoubles) {
    markBefore();
    ChunkWriter w;
    for (double v : kValues) w.f64(v);
    EXPECT_EQ(read(w.bytes), 88);
    for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(value(i), kValues[static_cast<size_t>(i)]) << i;
    expectBeforeKept();
    EXPECT_EQ(plug->UnserializeState(toChunk(w.bytes), -4), -1);
}

TEST_F(StateChunk, EditorSizeTravelsInPointsAndIsSetOnlyWhileTheEditorIsClosed) {
    // Written with the editor open at scale 1.5.
    iplug::igraphics::IGraphics editor(*plug, 542, 428, 60, 1.5f);
    plug->SetUI(&editor);
    iplug::IByteChunk written;
    ASSERT_TRUE(plug->SerializeState(written));
    std::int32_t w = 0, h = 0;
    written.Get(&w, 12);
    written.Get(&h, 16);
    EXPECT_EQ(w, 813);
    EXPECT_EQ(h, 642);

    // Read by an open editor: its size stays.
    SorvoAutoMixer other{iplug::InstanceInfo{}};
    iplug::igraphics::IGraphics otherEditor(other, 542, 428, 60, 1.0f);
    other.SetUI(&otherEditor);
    ASSERT_GT(other.UnserializeState(written, 0), 0);
    EXPECT_EQ(other.GetEditorWidth(), 542);
    EXPECT_FLOAT_EQ(otherEditor.GetDrawScale(), 1.0f);
    EXPECT_EQ(other.storedEditorWidth, 813);
    other.SetUI(nullptr);

    // Read with the editor closed at platform scale 2: the size the editor opens with, in pixels.
    other.lastPlatformScale = 2.0f;
    ASSERT_GT(other.UnserializeState(written, 0), 0);
    EXPECT_EQ(other.GetEditorWidth(), 1626);
    EXPECT_EQ(other.GetEditorHeight(), 1284);
    iplug::IByteChunk closed;
    ASSERT_TRUE(other.SerializeState(closed));
    closed.Get(&w, 12);
    closed.Get(&h, 16);
    EXPECT_EQ(w, 813);
    EXPECT_EQ(h, 642);
    plug->SetUI(nullptr);
}

TEST_F(StateChunk, OddEditorSizesInAChunk) {
    struct Case {
        std::int32_t w, h;
        int editorW, editorH, stored;
    };
    const Case cases[] = {
        {600, 300, 542, 428, 542},  // off the aspect
        {0, 428, 678, 535, 0},      // not positive: the size stays
        {813, -1, 678, 535, 813},
        {100, 79, 407, 321, 100},  // on the aspect but below the bounds: fitted
        {0x7FFFFFFF, 0x6511A1E5, 1084, 856, 0x7FFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        plug->SetEditorSize(678, 535);
        ASSERT_GT(read(ChunkWriter{}.head(0, c.w, c.h, "").i32(0).i32(0).i32(0).bytes), 0);
        EXPECT_EQ(plug->GetEditorWidth(), c.editorW);
        EXPECT_EQ(plug->GetEditorHeight(), c.editorH);
        EXPECT_EQ(plug->storedEditorWidth, c.stored);
    }
}

// A stored size within 0.01 of the design's aspect is kept, one further off becomes 542 x 428; shown here
// on both sides of the tolerance at a height of 428 (off by 0.0093 and by 0.0117), with the editor closed.
TEST_F(StateChunk, AspectToleranceOfAStoredEditorSize) {
    struct Case {
        std::int32_t w;
        int stored, editorW, editorH;
    };
    const Case cases[] = {
        {537, 542, 542, 428},  // too narrow: the design size
        {538, 538, 538, 425},  // kept; fitted to the aspect by its height
        {546, 546, 542, 428},  // kept; fitted to the aspect by its width
        {547, 542, 542, 428},  // too wide: the design size
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        plug->SetEditorSize(678, 535);
        ASSERT_GT(read(ChunkWriter{}.head(0, c.w, 428, "").i32(0).i32(0).i32(0).bytes), 0);
        EXPECT_EQ(plug->storedEditorWidth, c.stored);
        EXPECT_EQ(plug->GetEditorWidth(), c.editorW);
        EXPECT_EQ(plug->GetEditorHeight(), c.editorH);
    }
}

// With the editor closed at a fractional platform scale, a stored size becomes window pixels rounded half
// away from zero and fitted; writing the state again divides by the scale and rounds the same way.
TEST_F(StateChunk, StoredSizesAtFractionalPlatformScalesRoundHalfAwayFromZero) {
    struct Case {
        std::int32_t w, h;
        float scale;
        int pixelsW, pixelsH;
        std::int32_t writtenW, writtenH;
    };
    const Case cases[] = {
        {813, 642, 1.25f, 1016, 802, 813, 642},  // 802.5 rounds up, then the aspect takes it back to 802
        {541, 427, 1.5f, 812, 641, 541, 427},    // 811.5 and 640.5 both round up
        {700, 553, 1.5f, 1050, 829, 700, 553},     {407, 321, 1.25f, 508, 401, 406, 321},  // 406.4 on the way back
        {1084, 856, 1.75f, 1897, 1498, 1084, 856},  // the upper bounds grow with the scale
        {542, 428, 1.1f, 596, 471, 542, 428},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.scale);
        plug->lastPlatformScale = c.scale;
        ASSERT_GT(read(ChunkWriter{}.head(0, c.w, c.h, "").i32(0).i32(0).i32(0).bytes), 0);
        EXPECT_EQ(plug->GetEditorWidth(), c.pixelsW);
        EXPECT_EQ(plug->GetEditorHeight(), c.pixelsH);
        iplug::IByteChunk written;
        ASSERT_TRUE(plug->SerializeState(written));
        std::int32_t w = 0, h = 0;
        written.Get(&w, 12);
        written.Get(&h, 16);
        EXPECT_EQ(w, c.writtenW);
        EXPECT_EQ(h, c.writtenH);
    }
}

TEST_F(StateChunk, FactoryPresetChunksLeaveTheAccentAndStoredWidthAlone) {
    plug->setAccentIndex(3);
    plug->storedEditorWidth = 678;
    plug->applyingFactory = true;
    ASSERT_GT(read(ChunkWriter{}.head(1, 813, 642, "").i32(0).i32(0).i32(0).bytes), 0);
    plug->applyingFactory = false;
    EXPECT_EQ(plug->accentIndex.load(), 3);
    EXPECT_EQ(plug->storedEditorWidth, 678);
    EXPECT_EQ(plug->GetEditorWidth(), 813);  // a closed editor still takes the size
}

// The host's stream: the chunk, then the host-bypass state once more; restoring sets the host bypass
// from the chunk's own field only when the whole chunk was read.
TEST(StateStream, HostStateCarriesTheChunkAndTheHostBypass) {
    using sorvo::host::Plugin;
    Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
    std::string error;
    auto source = Plugin::create(factory, error);
    auto target = Plugin::create(factory, error);
    factory->release();
    ASSERT_TRUE(source && target) << error;

    source->controller()->setParamNormalized(kWeight, source->toNormalized(kWeight, 4.0));
    source->controller()->setParamNormalized(iplug::kBypassParamID, 1.0);
    const Bytes state = source->getState();
    ASSERT_EQ(state.size(), 132u);
    EXPECT_EQ(Bytes(state.end() - 8, state.end()), Bytes({1, 0, 0, 0, 1, 0, 0, 0}));

    ASSERT_TRUE(target->setState(state));
    EXPECT_DOUBLE_EQ(target->plain(kWeight), 4.0);
    EXPECT_EQ(target->normalized(iplug::kBypassParamID), 1.0);

    // A chunk whose values run out: refused, and nothing of it is applied, neither the parameters before the
    // cut nor the accent, editor size and modified flag ahead of them, nor the host bypass.
    target->controller()->setParamNormalized(iplug::kBypassParamID, 0.0);
    target->controller()->setParamNormalized(kRange, target->toNormalized(kRange, 25.0));
    Bytes damaged(state.begin(), state.end() - 20);
    const std::int32_t accent = 2, width = 813, height = 642, modified = 1;
    std::memcpy(&damaged[8], &accent, 4);
    std::memcpy(&damaged[12], &width, 4);
    std::memcpy(&damaged[16], &height, 4);
    std::memcpy(&damaged[24], &modified, 4);
    const Bytes before = target->getState();
    EXPECT_FALSE(target->setState(damaged));
    EXPECT_EQ(target->getState(), before);
    EXPECT_DOUBLE_EQ(target->plain(kRange), 25.0);
    EXPECT_EQ(target->normalized(iplug::kBypassParamID), 0.0);
    target->controller()->setParamNormalized(kRange, target->toNormalized(kRange, 10.0));

    // A chunk with our tag but a damaged head: refused, and neither the parameters nor the host bypass move.
    target->controller()->setParamNormalized(iplug::kBypassParamID, 1.0);
    Bytes cutHead(state.begin(), state.begin() + 18);
    EXPECT_FALSE(target->setState(cutHead));
    EXPECT_DOUBLE_EQ(target->plain(kWeight), 4.0);
    EXPECT_DOUBLE_EQ(target->plain(kRange), 10.0);
    EXPECT_EQ(target->normalized(iplug::kBypassParamID), 1.0);
    target->controller()->setParamNormalized(iplug::kBypassParamID, 0.0);

    // Without the trailing field the parameters come back but the host bypass is not touched.
    Bytes bare(state.begin(), state.end() - 8);
    EXPECT_TRUE(target->setState(bare));
    EXPECT_EQ(target->normalized(iplug::kBypassParamID), 0.0);
}

// A host may hand over a state whose name has any length; the plug-in keeps the preset bar's 80 characters
// and gives back a chunk of 128 + at most 320 name bytes. Bytes that make no UTF-8 character count as one
// character each, so a run of them is cut too.
TEST(StateStream, AHostStatesNameIsKeptToThePresetBarsLength) {
    using sorvo::host::Plugin;
    Steinberg::IPluginFactory* factory = sorvoautomixer::plugin::pluginFactory();
    std::string error;
    auto plugin = Plugin::create(factory, error);
    factory->release();
    ASSERT_TRUE(plugin) << error;

    const struct {
        const char* what;
        std::string name, kept;
    } cases[] = {
        {"letters", std::string(450000, 'n'), std::string(80, 'n')},
        {"letters and stray continuation bytes", std::string(80, 'N') + std::string(2000000, '\x80'),
         std::string(80, 'N')},
        {"stray continuation bytes only", std::string(2000080, '\x80'), std::string(80, '\x80')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes state = chunkWith(kValues, 11, c.name);
        state.insert(state.end(), {0, 0, 0, 0});
        ASSERT_TRUE(plugin->setState(state));
        const Bytes back = plugin->getState();
        ASSERT_EQ(back.size(), 128u + c.kept.size() + 4u);
        std::int32_t length = 0;
        std::memcpy(&length, &back[20], 4);
        EXPECT_EQ(length, static_cast<std::int32_t>(c.kept.size()));
        EXPECT_EQ(std::string(back.begin() + 24, back.begin() + 24 + length), c.kept);
    }
}

}  // namespace
