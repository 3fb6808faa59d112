#include "files/logos.h"

#include <unistd.h>

#include <algorithm>

#include "core/num.h"
#include "core/text.h"
#include "files/internal/disk.h"
#include "pdfdoc/image.h"

namespace kr::files {

const std::vector<std::string> LOGO_EXTS = {".png", ".jpg", ".jpeg", ".webp", ".gif"};

Map LogoRecord::to_map() const {
  Map m;
  m.set("stored_name", stored_name);
  m.set("mime", mime);
  m.set("size_bytes", size_bytes);
  return m;
}

namespace {

// Removes the entries of `folder` whose names begin with `base` and ".",
// but `keep`; a failure is passed over and the next entry tried.
void remove_files_of(const fs::path& folder, std::string_view base, std::string_view keep) {
  const std::string prefix = std::string(base) + ".";
  std::vector<fs::path> doomed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.starts_with(prefix) && name != keep) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) ::unlink(p.c_str());
}

}  // namespace

LogoRecord save_logo(const Upload& upload, std::string_view base) {
  const std::string ext = ext_of(upload.filename.value_or(""));
  if (std::find(LOGO_EXTS.begin(), LOGO_EXTS.end(), ext) == LOGO_EXTS.end()) {
    throw UploadError("Logo must be a PNG, JPG, WEBP or GIF image.");
  }
  const std::string data = upload.read();
  if (data.empty()) throw UploadError("That file is empty.");
  if (data.size() > LOGO_MAX_BYTES) {
    throw UploadError(text::fill("That image is {} MB; the limit is 5 MB.",
                                 {num::fixed(static_cast<double>(data.size()) / 1048576.0, 1)}));
  }
  const std::string wrong = text::fill("That file's contents do not look like a {} image.", {ext.substr(1)});
  if (!_looks_right(ext, data)) throw UploadError(wrong);
  // A PNG or JPEG is decoded whole now, so damage is refused here, before
  // the branding folder changes, and never surfaces in a document later.
  // One that is sound but can't go in a PDF (a 16-bit PNG) is still taken:
  // pages and emails show it and documents go without it.
  if (ext == ".png" || ext == ".jpg" || ext == ".jpeg") {
    try {
      pdfdoc::check_image(data);
    } catch (const pdfdoc::ImageDamaged&) {
      throw UploadError(wrong);
    } catch (const pdfdoc::ImageError&) {
    }
  }
  const fs::path folder = roots()->branding;
  internal::make_folders(folder);
  LogoRecord rec;
  rec.stored_name = std::string(base) + ext;
  rec.mime = allowed_kind(ext)->mime;
  rec.size_bytes = static_cast<int64_t>(data.size());
  // The temporary is hidden (".name...part"), so it never looks like a file
  // of this base.
  internal::write_whole(folder / rec.stored_name, data, true);
  return rec;
}

void remove_other_logos(std::string_view base, std::string_view keep) {
  const fs::path folder = roots()->branding;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) remove_files_of(folder, base, keep);
}

std::mutex& logo_lock() {
  static std::mutex m;
  return m;
}

void delete_logo(std::string_view base) { remove_other_logos(base, ""); }

fs::path logo_fullpath(std::string_view stored_name) {
  static const char* OUTSIDE = "Logo path is outside the branding folder.";
  std::string_view last = stored_name;
  size_t slash = last.rfind('/');
  if (slash != std::string_view::npos) last.remove_prefix(slash + 1);
  if (last.find('\0') != std::string_view::npos) throw UploadError(OUTSIDE);
  const fs::path folder = internal::real(roots()->branding);
  fs::path p = internal::real(folder / fs::path(std::string(last)));
  if (!internal::within(p, folder)) throw UploadError(OUTSIDE);
  return p;
}

}  // namespace kr::files
