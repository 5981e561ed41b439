// Cross-checks against drawings written (and read back) by ezdxf: R12 with \U+ escapes
// and no declared unit, R2000 in GBK, R2018 in UTF-8, and each of them as binary DXF.
#include <gtest/gtest.h>

#include "test_support.h"

namespace tarvik::cad::test {
namespace {

// Compares the normalizer's documents with what a Python script recorded about the drawings it
// wrote. The script runs once, before the first test, and leaves the directory, a success flag and
// the parsed expectations in static members that all tests share. If it fails, the expectations
// stay null, so each test asserts the flag first. The text and binary forms are also compared with
// each other, and binary files cut short must be refused.
class EzdxfDrawings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    const std::string cmd = "/usr/bin/python3 " TARVIK_CAD_TEST_SOURCE_DIR "/make_drawings.py " + dir_->path().string();
    made_ = std::system(cmd.c_str()) == 0;
    if (made_) expect_ = nlohmann::json::parse(read_file(dir_->path() / "expect.json"));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static TempDir* dir_;
  static bool made_;
  static nlohmann::json expect_;
};

TempDir* EzdxfDrawings::dir_ = nullptr;
bool EzdxfDrawings::made_ = false;
nlohmann::json EzdxfDrawings::expect_;

TEST_F(EzdxfDrawings, read_like_ezdxf_reads_them) {
  ASSERT_TRUE(made_) << "python3-ezdxf is needed (scripts/debian-packages.txt)";
  // The scale is millimeters per drawing unit: r2018 is in meters, so a recorded 3 must come out
  // as 3000. A drawing without a unit keeps its numbers.
  struct Case {
    std::string file, unit;
    double scale;
    std::size_t walls;
    std::string kind_source;
  } cases[] = {
      {"r12.dxf", "Unitless", 1, 1, "default-exterior"},
      {"r12-binary.dxf", "Unitless", 1, 1, "default-exterior"},
      {"r2000-gbk.dxf", "Millimeters", 1, 2, "layer-inner"},
      {"r2000-binary.dxf", "Millimeters", 1, 2, "layer-inner"},
      {"r2018.dxf", "Meters", 1000, 2, "layer-exterior"},
      {"r2018-binary.dxf", "Meters", 1000, 2, "layer-exterior"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto& ex = expect_[c.file];
    Analysis a = analyze(dir_->path() / c.file);
    ASSERT_EQ(a.run.code, 0) << a.run.err;
    EXPECT_EQ(a.doc["source"]["cadVersion"].get<std::string>(), ex["version"].get<std::string>());
    EXPECT_EQ(a.doc["coordinateSystem"]["sourceUnit"], c.unit);
    const auto& ents = a.doc["entities"];
    ASSERT_EQ(ents.size(), ex["entities"].size());
    for (std::size_t i = 0; i < ents.size(); ++i) {
      const auto& want = ex["entities"][i];
      EXPECT_EQ(ents[i]["id"].get<std::string>(), want["id"].get<std::string>());
      EXPECT_EQ(ents[i]["type"].get<std::string>(), want["type"].get<std::string>());
      EXPECT_EQ(ents[i]["layer"].get<std::string>(), want["layer"].get<std::string>());
      // Entities recorded without points are compared by id, type and layer only.
      if (!want.contains("points")) continue;
      for (std::size_t k = 0; k < want["points"].size(); ++k) {
        // Exact equality is meant: the document must hold the very double that the recorded
        // coordinate times the scale gives.
        EXPECT_EQ(ents[i]["points"][k]["x"].get<double>(), want["points"][k][0].get<double>() * c.scale);
        EXPECT_EQ(ents[i]["points"][k]["y"].get<double>(), want["points"][k][1].get<double>() * c.scale);
      }
    }
    ASSERT_EQ(a.doc["walls"].size(), c.walls);
    EXPECT_EQ(a.doc["walls"][0]["kindSource"], c.kind_source);
    EXPECT_NEAR(a.doc["walls"][0]["thicknessMm"].get<double>(), 240, 1e-9);
    EXPECT_EQ(a.doc["coordinateSystem"]["confirmed"], c.unit != "Unitless");
  }
}

TEST_F(EzdxfDrawings, binary_and_ascii_files_give_the_same_document) {
  ASSERT_TRUE(made_);
  for (std::string base : {"r12", "r2000", "r2018"}) {
    // Only the R2000 text file has a suffix for its encoding in its name.
    Analysis text = analyze(dir_->path() / (base + (base == "r2000" ? "-gbk.dxf" : ".dxf")));
    Analysis bin = analyze(dir_->path() / (base + "-binary.dxf"));
    ASSERT_EQ(text.run.code, 0);
    ASSERT_EQ(bin.run.code, 0);
    // The file names differ by design; everything else in the two documents must be equal.
    text.doc["source"].erase("fileName");
    bin.doc["source"].erase("fileName");
    EXPECT_EQ(text.doc, bin.doc) << base;
    EXPECT_EQ(text.report_text, bin.report_text) << base;
  }
}

TEST_F(EzdxfDrawings, a_truncated_binary_file_is_exit_code_3) {
  ASSERT_TRUE(made_);
  const std::string data = read_file(dir_->path() / "r2018-binary.dxf");
  // The last part loses only a thousandth of the file, near its end, and must still be refused
  // instead of giving a drawing that merely looks complete.
  for (double part : {0.1, 0.5, 0.9, 0.999}) {
    TempDir d;
    write_file(d / "cut.dxf", data.substr(0, static_cast<std::size_t>(data.size() * part)));
    Analysis a = analyze(d / "cut.dxf");
    EXPECT_EQ(a.run.code, 3) << part;
    EXPECT_EQ(a.run.err.rfind("CAD解析失败: ", 0), 0u) << a.run.err;
  }
}

}  // namespace
}  // namespace tarvik::cad::test
