#include "app/file_type_options.h"

#include "engine/file_classification.h"

namespace mendwell {

const std::vector<FileTypeOption>& FileTypeOptions() {
  using G = TypeGroup;
  static const std::vector<FileTypeOption> options = {
      {"jpg", G::kPhoto, "jpg|jpeg"}, {"png", G::kPhoto, "png"},   {"gif", G::kPhoto, "gif"},
      {"bmp", G::kPhoto, "bmp"},      {"tif", G::kPhoto, "tif|tiff"}, {"psd", G::kPhoto, "psd"},
      {"pcx", G::kPhoto, "pcx|scr"},  {"ico", G::kPhoto, "ico"},   {"jp2", G::kPhoto, "jp2"},
      {"tga", G::kPhoto, "tga"},      {"pct", G::kPhoto, "pct"},   {"pgm", G::kPhoto, "pgm"},
      {"pbm", G::kPhoto, "pbm"},      {"iff", G::kPhoto, "iff"},   {"psp", G::kPhoto, "psp"},
      {"indd", G::kPhoto, "indd"},    {"thm", G::kPhoto, "thm"},   {"divu", G::kPhoto, "divu"},
      {"nef", G::kPhoto, "nef"},      {"nrw", G::kPhoto, "nrw"},   {"crw", G::kPhoto, "crw"},
      {"cr2", G::kPhoto, "cr2"},      {"sr2", G::kPhoto, "sr2"},   {"arw", G::kPhoto, "arw"},
      {"srf", G::kPhoto, "srf"},      {"raf", G::kPhoto, "raf"},   {"orf", G::kPhoto, "orf"},
      {"dng", G::kPhoto, "dng"},      {"pef", G::kPhoto, "pef"},   {"mrw", G::kPhoto, "mrw"},
      {"x3f", G::kPhoto, "x3f"},      {"erf", G::kPhoto, "erf"},   {"kdc", G::kPhoto, "kdc"},
      {"k25", G::kPhoto, "k25"},      {"dcr", G::kPhoto, "dcr"},   {"mef", G::kPhoto, "mef"},
      {"mos", G::kPhoto, "mos"},      {"raw", G::kPhoto, "raw"},

      {"mp3", G::kAudio, "mp3"},      {"wav", G::kAudio, "wav"},   {"m4a", G::kAudio, "m4a|m4p"},
      {"ogg", G::kAudio, "ogg"},      {"wma", G::kAudio, "wma"},   {"aiff", G::kAudio, "aiff"},
      {"ape", G::kAudio, "ape"},      {"mid", G::kAudio, "mid|midi"}, {"amr", G::kAudio, "amr"},
      {"au", G::kAudio, "au"},        {"rm", G::kAudio, "rm"},     {"ra", G::kAudio, "ra"},
      {"caf", G::kAudio, "caf"},      {"m4r", G::kAudio, "m4r"},   {"dss", G::kAudio, "dss"},
      {"at3", G::kAudio, "at3"},      {"acd", G::kAudio, "acd"},   {"rps", G::kAudio, "rps"},
      {"nra", G::kAudio, "nra"},      {"snd", G::kAudio, "snd"},

      {"mp4", G::kVideo, "mp4"},      {"mov", G::kVideo, "mov"},   {"avi", G::kVideo, "avi"},
      {"mkv", G::kVideo, "mkv"},      {"wmv", G::kVideo, "wmv"},   {"mpeg", G::kVideo, "mpeg"},
      {"m4v", G::kVideo, "m4v"},      {"3gp", G::kVideo, "3gp"},   {"3g2", G::kVideo, "3g2"},
      {"mts", G::kVideo, "mts"},      {"flv", G::kVideo, "flv"},   {"f4v", G::kVideo, "f4v"},
      {"asf", G::kVideo, "asf"},      {"rmvb", G::kVideo, "rmvb"}, {"swf", G::kVideo, "swf"},
      {"fla", G::kVideo, "fla"},      {"dv", G::kVideo, "dv"},     {"m4b", G::kVideo, "m4b"},
      {"divx", G::kVideo, "divx"},    {"ogm", G::kVideo, "ogm"},   {"moi", G::kVideo, "moi"},
      {"vob", G::kVideo, "vob"},      {"mod", G::kVideo, "mod"},   {"tod", G::kVideo, "tod"},
      {"mxf", G::kVideo, "mxf"},      {"lrv", G::kVideo, "lrv"},   {"hdmov", G::kVideo, "hdmov"},
      {"ajp", G::kVideo, "ajp"},      {"mqv", G::kVideo, "mqv"},   {"svi", G::kVideo, "svi"},
      {"vid", G::kVideo, "vid"},

      {"doc", G::kOffice, "doc|docx"}, {"xls", G::kOffice, "xls|xlsx"}, {"ppt", G::kOffice, "ppt|pptx"},
      {"pdf", G::kOffice, "pdf"},      {"odt", G::kOffice, "odt"},      {"ods", G::kOffice, "ods"},
      {"txt", G::kOffice, "txt"},      {"html", G::kOffice, "html|htm"}, {"xml", G::kOffice, "xml"},
      {"chm", G::kOffice, "chm"},      {"pst", G::kOffice, "pst"},      {"dbx", G::kOffice, "dbx"},
      {"ole", G::kOffice, "ole"},      {"wps", G::kOffice, "wps"},      {"dps", G::kOffice, "dps"},
      {"et", G::kOffice, "et"},        {"one", G::kOffice, "one"},      {"mpp", G::kOffice, "mpp"},
      {"mdb", G::kOffice, "mdb"},      {"accdb", G::kOffice, "accdb"},

      {"zip", G::kArchive, "zip"},    {"rar", G::kArchive, "rar"},  {"7z", G::kArchive, "7z"},
      {"gz", G::kArchive, "gz"},      {"gzip", G::kArchive, "gzip"}, {"bz2", G::kArchive, "bz2"},
      {"tar", G::kArchive, "tar"},    {"cab", G::kArchive, "cab"},  {"iso", G::kArchive, "iso"},
      {"jar", G::kArchive, "jar"},    {"arj", G::kArchive, "arj"},  {"lzh", G::kArchive, "lzh"},
      {"ace", G::kArchive, "ace"},    {"uue", G::kArchive, "uue"},

      {"other", G::kOther, "other"},
  };
  return options;
}

std::vector<std::string> OptionExtensions(const FileTypeOption& option) {
  std::vector<std::string> out;
  std::string_view text = option.extensions;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t bar = text.find('|', pos);
    if (bar == std::string_view::npos) bar = text.size();
    if (bar > pos) out.emplace_back(text.substr(pos, bar - pos));
    pos = bar + 1;
  }
  return out;
}

int OptionOfExtension(std::string_view extension) {
  static const std::map<std::string, int, std::less<>> index = [] {
    std::map<std::string, int, std::less<>> m;
    const auto& options = FileTypeOptions();
    for (size_t i = 0; i < options.size(); ++i)
      for (const std::string& e : OptionExtensions(options[i])) m.emplace(e, static_cast<int>(i));
    return m;
  }();
  auto it = index.find(extension);
  return it == index.end() ? -1 : it->second;
}

ChosenTypes::ChosenTypes() : selected_(FileTypeOptions().size(), false) {
  for (size_t i = 0; i < selected_.size(); ++i) SetSelected(i, true);
}

void ChosenTypes::SetSelected(size_t option, bool on) {
  const auto& options = FileTypeOptions();
  if (option >= options.size()) return;
  selected_[option] = on;
  for (const std::string& e : OptionExtensions(options[option])) {
    if (on)
      map_[e] = option;
    else
      map_.erase(e);
  }
}

void ChosenTypes::SetGroup(TypeGroup group, bool on) {
  const auto& options = FileTypeOptions();
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].group == group) SetSelected(i, on);
}

bool ChosenTypes::AnySelected(TypeGroup group) const {
  const auto& options = FileTypeOptions();
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].group == group && selected_[i]) return true;
  return false;
}

bool ChosenTypes::AllSelected(TypeGroup group) const {
  const auto& options = FileTypeOptions();
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i].group == group && !selected_[i]) return false;
  return true;
}

bool ChosenTypes::OtherSelected() const { return map_.count("other") != 0; }

std::string ChosenTypes::SearchFilter() const {
  if (map_.empty()) return DefaultTypeFilter();
  std::string filter;
  for (const auto& [ext, option] : map_) filter += (filter.empty() ? "*." : "|*.") + ext;
  return filter;
}

}  // namespace mendwell
