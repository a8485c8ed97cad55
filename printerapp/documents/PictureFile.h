#pragma once

#include <cstdio>
#include <memory>
#include <string>

// A picture document opened for reading, closed however the reading ends.
class PictureFile {
  public:
    // Opens `path`; false with `error` naming the `kind` of file ("JPEG",
    // "PNG") and the system's reason.
    bool open(const std::string& path, const char* kind, std::string& error);
    std::FILE* get() const { return file_.get(); }

  private:
    struct Closer {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
};
