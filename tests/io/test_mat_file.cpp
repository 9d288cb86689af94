#include "dulo/io/FileError.h"
#include "dulo/io/MatFile.h"

#include "TestData.h"

#include <gtest/gtest.h>
#include <matio.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dulo {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    path_ = fs::temp_directory_path() /
            ("dulo-matfile-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<unsigned char> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

MatFile sample_file() {
  MatFile f;
  MatRecord inner;
  inner.set("depth", MatValue::scalar(2.5));
  inner.set("units", MatValue::text("m"));
  MatRecord setup;
  setup.set("startEdge", MatValue::scalar(1.0));
  setup.set("name", MatValue::text("Caputh \xE2\x80\x93 Seeufer \xC3\xBC \xF0\x9F\x8C\x8A"));
  setup.set("empty_text", MatValue::text(""));
  setup.set("nothing", MatValue());
  setup.set("inner", MatValue::record(inner));
  f.vars.set("Setup", MatValue::record(setup));

  ArrayXXd m(2, 3);
  m << 1, 2, 3, 4, 5, std::nan("");
  f.vars.set("M", MatValue::matrix(m));
  f.vars.set("row", MatValue::vector((ArrayXd(3) << 1, 2, 3).finished()));
  f.vars.set("col", MatValue::column((ArrayXd(2) << -1, 1e-300).finished()));
  std::vector<double> cube(4 * 1 * 5);
  for (std::size_t i = 0; i < cube.size(); ++i)
    cube[i] = static_cast<double>(i);
  f.vars.set("cube", MatValue::array({4, 1, 5}, cube));
  f.vars.set("flags", MatValue::logical({1, 4}, {1, 0, 0, 1}));

  MatRecord a, b;
  a.set("x", MatValue::scalar(1));
  b.set("x", MatValue::scalar(2));
  b.set("y", MatValue::text("only in the second"));
  f.vars.set("list", MatValue::record_array({1, 2}, {a, b}));
  f.vars.set("cells", MatValue::cell({2, 1}, {MatValue::text("text"), MatValue::scalar(7)}));
  return f;
}

TEST(MatFile, WritesAndReadsBackEveryKindOfValue) {
  TempFolder dir;
  // Uncompressed, as some acquisition programs write their exports, reads back the same.
  const fs::path plain = dir / "plain.mat";
  sample_file().write(plain.string(), false);
  const MatFile p = MatFile::read(plain.string());
  EXPECT_EQ(p.at("cube").as_matrix(4, 5)(3, 4), 19.0);
  EXPECT_EQ(p.at("list").as_records()[1].at("y").as_text(), "only in the second");

  const fs::path file = dir / "round.mat";
  sample_file().write(file.string());
  EXPECT_LT(fs::file_size(file), fs::file_size(plain));
  const MatFile r = MatFile::read(file.string());
  EXPECT_EQ(r.file_name, file.string());

  const MatRecord& setup = r.at("Setup").as_record();
  EXPECT_EQ(setup.at("startEdge").as_scalar(), 1.0);
  EXPECT_EQ(setup.at("name").as_text(), "Caputh \xE2\x80\x93 Seeufer \xC3\xBC \xF0\x9F\x8C\x8A");
  EXPECT_EQ(setup.at("empty_text").as_text(), "");
  EXPECT_TRUE(setup.at("nothing").is_empty());
  EXPECT_EQ(setup.at("inner").as_record().at("depth").as_scalar(), 2.5);
  EXPECT_EQ(setup.at("inner").as_record().at("units").as_text(), "m");

  const ArrayXXd m = r.at("M").as_matrix(2, 3);
  EXPECT_EQ(m(1, 0), 4.0);
  EXPECT_EQ(m(0, 2), 3.0);
  EXPECT_TRUE(std::isnan(m(1, 2)));

  // Single-element dimensions are removed, the stored ones kept for writing again.
  EXPECT_EQ(r.at("row").dims(), (std::vector<std::size_t>{3}));
  EXPECT_EQ(r.at("row").stored_dims(), (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(r.at("col").stored_dims(), (std::vector<std::size_t>{2, 1}));
  EXPECT_EQ(r.at("col").as_vector(2)(1), 1e-300);
  EXPECT_EQ(r.at("cube").dims(), (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(r.at("cube").as_matrix(4, 5)(3, 4), 19.0);
  EXPECT_TRUE(r.at("Setup").as_record().at("startEdge").dims().empty());

  EXPECT_EQ(r.at("flags").kind(), MatValue::Kind::Logical);
  EXPECT_EQ(r.at("flags").as_vector(4)(3), 1.0);

  const std::vector<MatRecord>& list = r.at("list").as_records();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].at("x").as_scalar(), 2.0);
  EXPECT_TRUE(list[0].at("y").is_empty());  // a field of the other record
  EXPECT_EQ(list[1].at("y").as_text(), "only in the second");

  const std::vector<MatValue>& cells = r.at("cells").as_cells();
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0].as_text(), "text");
  EXPECT_EQ(cells[1].as_scalar(), 7.0);

  // What was read writes again to the same values.
  const fs::path again = dir / "again.mat";
  r.write(again.string());
  const MatFile r2 = MatFile::read(again.string());
  EXPECT_EQ(r2.at("cube").stored_dims(), (std::vector<std::size_t>{4, 1, 5}));
  EXPECT_EQ(r2.at("Setup").as_record().at("name").as_text(), setup.at("name").as_text());
  EXPECT_EQ(r2.at("list").as_records()[1].at("y").as_text(), "only in the second");
}

// Every compressed variable is one zlib stream whose checksum holds, as MATLAB and other readers
// verify it (Dulo's reader skips it): an empty array among the values, and an array large enough
// to be deflated in several blocks side by side.
TEST(MatFile, CompressedVariablesAreWholeZlibStreamsWithTheirChecksum) {
  TempFolder dir;
  MatFile f = sample_file();
  f.vars.set("empty", MatValue::array({1, 0}, {}));
  std::vector<double> large(3'000'000);
  std::uint64_t x = 88172645463325252ull;
  for (double& v : large) {  // noise, so that the blocks deflate to different sizes
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    v = static_cast<double>(x % 100000) / 7.0;
  }
  f.vars.set("large", MatValue::array({1000, 3000}, large));
  const fs::path file = dir / "checked.mat";
  f.write(file.string());
  const std::vector<unsigned char> bytes = file_bytes(file);
  std::size_t at = 128, variables = 0;
  while (at + 8 <= bytes.size()) {
    std::uint32_t type = 0, size = 0;
    std::memcpy(&type, &bytes[at], 4);
    std::memcpy(&size, &bytes[at + 4], 4);
    ASSERT_EQ(15u, type) << "a variable not compressed at byte " << at;
    ASSERT_LE(at + 8 + size, bytes.size());
    // The array element's tag gives the inflated size.
    std::vector<unsigned char> head(8);
    uLongf head_size = 8;
    ASSERT_NE(Z_DATA_ERROR, ::uncompress(head.data(), &head_size, &bytes[at + 8], size));
    std::uint32_t array_bytes = 0;
    std::memcpy(&array_bytes, &head[4], 4);
    std::vector<unsigned char> whole(std::size_t{array_bytes} + 8);
    uLongf whole_size = whole.size();
    EXPECT_EQ(Z_OK, ::uncompress(whole.data(), &whole_size, &bytes[at + 8], size))
        << "variable " << variables;
    EXPECT_EQ(whole.size(), whole_size);
    at += 8 + size;
    ++variables;
  }
  EXPECT_EQ(f.vars.fields().size(), variables);
  EXPECT_EQ(large, MatFile::read(file.string()).at("large").data());
}

// A large variable deflated by other writers: as one stream, or flushed every megabyte so that
// its blocks either refer back across the flushes (a sync flush) or start afresh (a full flush).
// Each reads back whole, whether or not its pieces can be inflated side by side.
TEST(MatFile, LargeVariablesOfOtherWritersReadWhole) {
  TempFolder dir;
  std::vector<double> values(3'000'000);  // about 12 MB deflated: large enough to be split
  std::uint64_t x = 1234567ull;
  for (std::size_t i = 0; i < values.size(); ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    values[i] = static_cast<double>(x % 100000) / 7.0;
  }
  MatFile f;
  f.vars.set("v", MatValue::array({3000, 1000}, values));
  const fs::path plain = dir / "plain.mat";
  f.write(plain.string(), false);
  const std::vector<unsigned char> bytes = file_bytes(plain);
  // The array element of the only variable, as it stands uncompressed after the header.
  const std::vector<unsigned char> element(bytes.begin() + 128, bytes.end());
  for (const int flush : {Z_NO_FLUSH, Z_SYNC_FLUSH, Z_FULL_FLUSH}) {
    z_stream z{};
    ASSERT_EQ(Z_OK, deflateInit(&z, 1));
    std::vector<unsigned char> packed(deflateBound(&z, static_cast<uLong>(element.size())) + 4096);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    const std::size_t chunk = flush == Z_NO_FLUSH ? element.size() : std::size_t{1} << 20;
    for (std::size_t at = 0; at < element.size(); at += chunk) {
      const std::size_t n = std::min(chunk, element.size() - at);
      z.next_in = const_cast<Bytef*>(element.data() + at);
      z.avail_in = static_cast<uInt>(n);
      const bool last = at + n == element.size();
      ASSERT_NE(Z_STREAM_ERROR, deflate(&z, last ? Z_FINISH : flush));
    }
    packed.resize(z.total_out);
    deflateEnd(&z);
    // The header, then a compressed element (type 15) holding the stream.
    std::vector<unsigned char> file(128 + 8 + packed.size());
    std::memcpy(file.data(), bytes.data(), 128);
    const std::uint32_t tag[2] = {15, static_cast<std::uint32_t>(packed.size())};
    std::memcpy(file.data() + 128, tag, 8);
    std::memcpy(file.data() + 136, packed.data(), packed.size());
    const MatFile r = MatFile::read_bytes("other.mat", file);
    EXPECT_EQ(values, r.at("v").data()) << "flush " << flush;
  }
}

// Another reader (matio) takes Dulo's file as MATLAB would: whole numbers stored narrow come back
// as doubles, shapes as stored, texts and structures by name.
TEST(MatFile, AnotherReaderReadsWhatDuloWrites) {
  TempFolder dir;
  const fs::path file = dir / "other.mat";
  sample_file().write(file.string());
  mat_t* mat = Mat_Open(file.c_str(), MAT_ACC_RDONLY);
  ASSERT_NE(nullptr, mat);
  matvar_t* cube = Mat_VarRead(mat, "cube");
  ASSERT_NE(nullptr, cube);
  EXPECT_EQ(MAT_C_DOUBLE, cube->class_type);
  ASSERT_EQ(3, cube->rank);
  EXPECT_EQ(4u, cube->dims[0]);
  EXPECT_EQ(1u, cube->dims[1]);
  EXPECT_EQ(5u, cube->dims[2]);
  EXPECT_EQ(19.0, static_cast<const double*>(cube->data)[19]);
  Mat_VarFree(cube);
  matvar_t* m = Mat_VarRead(mat, "M");
  ASSERT_NE(nullptr, m);
  EXPECT_EQ(4.0, static_cast<const double*>(m->data)[1]);
  EXPECT_TRUE(std::isnan(static_cast<const double*>(m->data)[5]));
  Mat_VarFree(m);
  matvar_t* setup = Mat_VarRead(mat, "Setup");
  ASSERT_NE(nullptr, setup);
  matvar_t* edge = Mat_VarGetStructFieldByName(setup, "startEdge", 0);
  ASSERT_NE(nullptr, edge);
  EXPECT_EQ(1.0, static_cast<const double*>(edge->data)[0]);
  Mat_VarFree(setup);
  Mat_Close(mat);
}

TEST(MatFile, ReadsTheSameFromMemoryAsFromDisk) {
  TempFolder dir;
  const fs::path file = dir / "mem.mat";
  sample_file().write(file.string());
  const MatFile r = MatFile::read_bytes("in memory", file_bytes(file));
  EXPECT_EQ(r.file_name, "in memory");
  EXPECT_EQ(r.at("M").as_matrix(2, 3)(1, 1), 5.0);
}

TEST(MatFile, WritingReplacesTheFileWholeOrNotAtAll) {
  TempFolder dir;
  const fs::path file = dir / "out.mat";
  MatFile first;
  first.vars.set("v", MatValue::scalar(1));
  first.write(file.string());
  MatFile second;
  second.vars.set("v", MatValue::scalar(2));
  second.write(file.string());
  EXPECT_EQ(MatFile::read(file.string()).at("v").as_scalar(), 2.0);
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);

  // A folder that does not exist: an error naming the file, and nothing written.
  const fs::path nowhere = dir / "missing-folder" / "x.mat";
  try {
    second.write(nowhere.string());
    FAIL() << "no error";
  } catch (const FileError& e) {
    EXPECT_EQ(e.file(), nowhere.string());
  }
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST(MatFile, CheckedAccessorsNameThePathOfTheValue) {
  TempFolder dir;
  const fs::path file = dir / "acc.mat";
  sample_file().write(file.string());
  const MatFile r = MatFile::read(file.string());
  const MatRecord& setup = r.at("Setup").as_record();
  const auto message = [](auto&& f) {
    try {
      f();
    } catch (const MatError& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message([&] { setup.at("screeningDistance"); }), "Setup.screeningDistance is missing");
  EXPECT_EQ(message([&] { setup.at("inner").as_record().at("x"); }), "Setup.inner.x is missing");
  EXPECT_EQ(message([&] { r.at("row").as_scalar(); }),
            "row has 3 values where one number was expected");
  EXPECT_EQ(message([&] { setup.at("name").as_scalar(); }), "Setup.name is a text, not a number");
  EXPECT_EQ(message([&] { r.at("M").as_matrix(3, 2); }), "M has 2 x 3 values, 3 x 2 expected");
  EXPECT_EQ(message([&] { r.at("cube").as_vector(19); }), "cube has 20 values, 19 expected");
  EXPECT_EQ(message([&] { r.at("M").as_text(); }), "M is a number array, not a text");
  // A vector may be read in either orientation.
  EXPECT_EQ(r.at("row").as_matrix(1, 3)(0, 2), 3.0);
  EXPECT_EQ(r.at("row").as_matrix(3, 1)(2, 0), 3.0);
}

// The deliberately broken files of tests/data/mat: each stops with an error naming the file
// and its fault, read from disk and from memory alike.
TEST(MatFile, BrokenFilesStopWithAnErrorNamingTheFileAndTheFault) {
  struct Case {
    const char* file;
    const char* fault;
  };
  const Case cases[] = {
      {"not_a_mat.mat", "not a MATLAB"},
      {"short_header.mat", "shorter than the 128-byte header"},
      {"wrong_version.mat", "header version 768"},
      {"truncated.mat", "truncated"},
      {"absurd_dimension.mat", "absurd size"},
      {"overflow_dims.mat", "absurd size"},
      {"fieldless_records.mat", "absurd number of records"},
      {"deep_nesting.mat", "levels deep"},
      {"bad_element.mat", "where a variable was expected"},
      // Found by fuzzing: a record whose field claims a negative dimension.
      {"negative_dimension.mat", "negative dimension"},
      // Found by fuzzing: millions of records without fields (once minutes and gigabytes), in a
      // file damaged further on as well.
      {"slow_fieldless_records.mat", "(at byte"},
      // Found by fuzzing: a damaged compressed variable before an empty array (whose empty data
      // were once copied from a null pointer).
      {"damaged_before_empty_array.mat", "damaged or truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = test::fixture(std::string("mat/") + c.file);
    ASSERT_TRUE(fs::exists(path));
    for (int from_memory = 0; from_memory < 2; ++from_memory) {
      try {
        if (from_memory)
          MatFile::read_bytes(c.file, file_bytes(path));
        else
          MatFile::read(path.string());
        ADD_FAILURE() << "no error";
      } catch (const FileError& e) {
        EXPECT_EQ(e.file(), from_memory ? std::string(c.file) : path.string());
        EXPECT_NE(std::string(e.what()).find(c.fault), std::string::npos) << e.what();
      }
    }
  }
  EXPECT_THROW(MatFile::read((test::fixture("mat") / "no-such-file.mat").string()), FileError);
}

}  // namespace
}  // namespace dulo
