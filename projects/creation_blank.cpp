// The blank template: an index.php page naming the project, in a new folder.

#include <string>
#include <string_view>

#include "projects/creation.hpp"
#include "projects/creation_scaffold.hpp"

namespace velnar {

namespace {

constexpr std::string_view kIndexWritten = "▸ index.php oluşturuldu";

constexpr std::string_view kBlankPage = R"(<?php
// __NAME__ — Velnar ile oluşturuldu.
?>
<!doctype html>
<html lang="tr">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>__NAME__</title>
<style>body{font:16px/1.6 "Segoe UI",system-ui,sans-serif;margin:64px auto;max-width:640px;padding:0 20px;color:#0b1b3f}code{background:#eef3fb;padding:2px 6px;border-radius:6px}</style>
</head>
<body>
<h1>__NAME__.test hazır</h1>
<p>Bu dosyayı düzenleyerek başlayın: <code><?= htmlspecialchars(__FILE__) ?></code></p>
<p>PHP <?= PHP_VERSION ?></p>
</body>
</html>
)";

}  // namespace

// The folder is made before index.php is written into it. The outcome is empty: the blank page has
// no administrator account to report.
Result<ScaffoldOutcome> scaffold_blank(ScaffoldContext& context) {
  TRY(make_folder(context.target));
  TRY(write_project_file(context.target / "index.php", blank_page_text(context.request.name),
                         FileMode::Normal));
  send(context, kIndexWritten);
  return ScaffoldOutcome{};
}

// Copies the text up to each placeholder, then the name, and searches again only in what follows.
// A name that itself contains "__NAME__" is therefore not replaced again. Example: name "shop"
// gives "<title>shop</title>" and the heading "shop.test".
std::string blank_page_text(std::string_view name) {
  std::string out;
  std::string_view rest = kBlankPage;
  constexpr std::string_view kPlaceholder = "__NAME__";
  for (auto at = rest.find(kPlaceholder); at != std::string_view::npos;
       at = rest.find(kPlaceholder)) {
    out += rest.substr(0, at);
    out += name;
    rest.remove_prefix(at + kPlaceholder.size());
  }
  // The tail after the last placeholder; with no placeholder at all, the whole page.
  out += rest;
  return out;
}

}  // namespace velnar
