/*
 * Serves the embedded static tree under kStaticPrefix. Static returns one handler that allows only
 * GET and HEAD and normalises the path with CleanPath. It redirects index.html requests and
 * trailing-slash mismatches, then serves a file, a directory's index.html, or a generated listing.
 * ServeFile handles ETag revalidation and a single byte range through ParseRange, and a request
 * for several ranges gets the whole file.
 */
#include "services/native/server/static_handler.h"

#include <charconv>
#include <vector>

#include "platform/text.h"
#include "platform/url.h"
#include "services/native/static/static_files.h"
#include "services/native/view/html.h"

namespace veskar::native::server {
namespace {

namespace files = static_files;

bool ParseSize(std::string_view s, std::size_t* out) {
  if (s.empty()) return false;
  // from_chars rejects a sign and overflow, and the end check rejects trailing text, so "12a" and
  // "-1" fail.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size();
}

// If-None-Match: a list of entity tags or "*", compared weakly.
bool MatchesETag(std::string_view header, std::string_view etag) {
  // The comparison is weak: a "W/" prefix is ignored on both sides, so W/"x" matches "x".
  auto weak = [](std::string_view t) { return platform::TrimPrefix(t, "W/"); };
  for (std::string_view t : platform::Split(header, ",")) {
    t = platform::TrimSpace(t);
    if (t == "*" || weak(t) == weak(etag)) return true;
  }
  return false;
}

void Redirect(web::ResponseWriter& w, const std::string& location) {
  w.headers().Set("Location", location);
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(301);
  (void)w.Write("<a href=\"" + view::EscapeHTML(location) + "\">Moved Permanently</a>.\n\n");
}

void ServeListing(web::Request& r, web::ResponseWriter& w, std::string_view dir) {
  std::string html =
      "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const std::string& name : files::List(dir)) {
    const bool is_dir = platform::HasSuffix(name, "/");
    // The trailing '/' is kept out of PathEscape, so a directory link still ends in a real slash.
    const std::string href =
        platform::PathEscape(is_dir ? name.substr(0, name.size() - 1) : name) + (is_dir ? "/" : "");
    html += "<a href=\"" + view::EscapeHTML(href) + "\">" + view::EscapeHTML(name) + "</a>\n";
  }
  html += "</pre>\n";
  w.headers().Set("Content-Type", "text/html; charset=utf-8");
  w.headers().Set("Content-Length", std::to_string(html.size()));
  w.WriteHeader(200);
  // HEAD gets the same headers and length without the body.
  if (r.method != "HEAD") (void)w.Write(html);
}

void ServeFile(web::Request& r, web::ResponseWriter& w, const files::File& file) {
  web::HeaderMap& h = w.headers();
  h.Set("Accept-Ranges", "bytes");
  if (!file.etag.empty()) h.Set("ETag", std::string(file.etag));
  // The 304 is sent before Content-Type and Content-Length are set, so only ETag and Accept-Ranges
  // go with it.
  if (!file.etag.empty() && r.headers.Has("If-None-Match") &&
      MatchesETag(r.headers.Get("If-None-Match"), file.etag)) {
    w.WriteHeader(304);
    return;
  }
  h.Set("Content-Type", std::string(file.content_type));
  std::string_view body = file.data;
  int status = 200;
  std::string range = r.headers.Get("Range");
  // A range asked "if still this version" is ignored once the version changed.
  if (r.headers.Has("If-Range") && r.headers.Get("If-Range") != file.etag) range.clear();
  if (!range.empty()) {
    auto parsed = ParseRange(range, file.data.size());
    // An invalid or non-overlapping range gets 416, with the total size in Content-Range.
    if (!parsed) {
      h.Set("Content-Range", "bytes */" + std::to_string(file.data.size()));
      web::ReplyError(w, 416, "invalid range: failed to overlap");
      return;
    }
    if (*parsed) {
      const ByteRange& br = **parsed;
      body = file.data.substr(br.start, br.length);
      h.Set("Content-Range", "bytes " + std::to_string(br.start) + "-" +
                                 std::to_string(br.start + br.length - 1) + "/" +
                                 std::to_string(file.data.size()));
      // For example, "bytes=2-5" on a 10-byte file serves 4 bytes with "bytes 2-5/10".
      status = 206;
    }
  }
  h.Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(status);
  if (r.method != "HEAD" && !body.empty()) (void)w.Write(body);
}

}  // namespace

std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> out;
  for (std::string_view part : platform::Split(path, "/")) {
    // Empty and "." segments vanish. ".." drops the previous segment but never climbs above the
    // root, so "/a/../../b" becomes "/b" and "" becomes "/".
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  return "/" + platform::Join(out, "/");
}

platform::Result<std::optional<ByteRange>> ParseRange(std::string_view header, std::size_t size) {
  const platform::Error invalid("invalid range");
  if (!platform::HasPrefix(header, "bytes=")) return invalid;
  std::vector<std::string_view> specs = platform::Split(header.substr(6), ",");
  // Returns no range rather than an error, so the caller serves 200 with the whole body.
  if (specs.size() != 1) return std::optional<ByteRange>();  // several: served whole
  std::string_view spec = platform::TrimSpace(specs[0]);
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return invalid;
  const std::string_view first = platform::TrimSpace(spec.substr(0, dash));
  const std::string_view last = platform::TrimSpace(spec.substr(dash + 1));
  std::size_t a = 0;
  std::size_t b = 0;
  if (first.empty()) {
    // The final `last` bytes.
    if (!ParseSize(last, &b) || b == 0 || size == 0) return invalid;
    b = std::min(b, size);
    return std::optional<ByteRange>(ByteRange{size - b, b});
  }
  // A start at or past the end is invalid, so an empty file accepts no range of this form.
  if (!ParseSize(first, &a) || a >= size) return invalid;
  if (last.empty()) return std::optional<ByteRange>(ByteRange{a, size - a});
  if (!ParseSize(last, &b) || b < a) return invalid;
  // An end past the file is clamped, so "bytes=8-99" on 10 bytes gives start 8 and length 2.
  b = std::min(b, size - 1);
  return std::optional<ByteRange>(ByteRange{a, b - a + 1});
}

platform::Result<web::Handler> Static() {
  if (files::All().empty()) {
    return platform::Error("native: static subdir missing: no files were embedded");
  }
  return web::Handler([](web::Request& r, web::ResponseWriter& w) {
    if (r.method != "GET" && r.method != "HEAD") {
      w.headers().Set("Allow", "GET, HEAD");
      web::ReplyError(w, 405, "method not allowed");
      return;
    }
    if (!platform::HasPrefix(r.path, kStaticPrefix)) {
      web::ReplyError(w, 404, "not found");
      return;
    }
    // All but the prefix's last character is cut, so rest begins with that character.
    const std::string_view rest = std::string_view(r.path).substr(kStaticPrefix.size() - 1);
    std::string clean = CleanPath(rest);  // "/js/chat.js"
    const std::string rel = clean.substr(1);
    // Any request ending in /index.html is redirected to its directory, so an index page has one
    // URL.
    if (platform::HasSuffix(r.path, "/index.html")) {
      Redirect(w, "./");
      return;
    }
    if (const files::File* file = files::Find(rel); file != nullptr && !rel.empty()) {
      // A file asked for with a trailing slash is redirected, relative to that slash, to its own
      // name one level up.
      if (platform::HasSuffix(rest, "/")) {
        Redirect(w, "../" + rel.substr(rel.rfind('/') + 1));
        return;
      }
      ServeFile(r, w, *file);
      return;
    }
    if (rel.empty() || files::IsDir(rel)) {
      // A directory needs a trailing slash so that the relative links in its index or listing
      // resolve inside it. The redirect target is relative to the last segment.
      if (!platform::HasSuffix(r.path, "/")) {
        Redirect(w, rel.substr(rel.rfind('/') + 1) + "/");
        return;
      }
      const std::string index = rel.empty() ? "index.html" : rel + "/index.html";
      if (const files::File* file = files::Find(index)) {
        ServeFile(r, w, *file);
        return;
      }
      // With no index.html, the directory's entries are listed instead.
      ServeListing(r, w, rel);
      return;
    }
    web::ReplyError(w, 404, "not found");
  });
}

}  // namespace veskar::native::server
