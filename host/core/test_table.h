// A small asset table for tests, compressed like the real one.
#pragma once

#include <brotli/encode.h>

#include <deque>
#include <string>
#include <vector>

#include "asset_table.h"

namespace vorna::test {

// Owns the paths and compressed bytes that its entries only point to, so it must outlive any table
// view or server built from it.
class TestTable {
 public:
  TestTable& add(std::string path, const std::string& content) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(content.size()) + 64);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                          reinterpret_cast<const unsigned char*>(content.data()), &size, out.data());
    out.resize(size);
    paths_.push_back(std::move(path));
    data_.push_back(std::move(out));
    entries_.push_back(AssetEntry{paths_.back(), data_.back(), content.size()});
    return *this;
  }
  // Views the entry vector, so take it after the last add(), which may reallocate.
  AssetTable table() const { return entries_; }

 private:
  // Deques, because push_back leaves existing elements in place; a growing vector would move short
  // strings and break the views in entries_.
  std::deque<std::string> paths_;
  std::deque<std::vector<unsigned char>> data_;
  std::vector<AssetEntry> entries_;
};

inline const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

}  // namespace vorna::test
