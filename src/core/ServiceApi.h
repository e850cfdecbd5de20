#pragma once
// The product's web service as the program asks it and the service answers it: its paths,
// query keys and form fields, written once for both sides.
#include <string>
#include <string_view>

namespace serviceapi {

// Paths.
inline constexpr std::string_view IndexPath = "/engine/index2.php";  // list, update check, catalogue
inline constexpr std::string_view FaqPath = "/faq.php";
inline constexpr std::string_view JudgePath = "/type.php";  // the type page, also under /engine
inline constexpr std::string_view EngineJudgePath = "/engine/type.php";

// Query keys of IndexPath: which answer is asked for.
inline constexpr std::string_view ListKey = "proxylist";             // POST, the list form below
inline constexpr std::string_view VersionKey = "version";            // GET, with LangKey
inline constexpr std::string_view CatalogueKey = "countryportlist";  // GET
inline constexpr std::string_view LangKey = "lang";                  // update check and FAQ page

// Fields of the list form (multipart), in the order the program sends them.
namespace field {
inline constexpr const char *Lang = "lang";
inline constexpr const char *Country = "cc";
inline constexpr const char *Ssl = "ssl";
inline constexpr const char *Speed = "speed";
inline constexpr const char *Port = "port";
inline constexpr const char *Ping = "ping";
inline constexpr const char *Type = "type";
inline constexpr const char *Post = "post";
inline constexpr const char *Uptime = "uptime";
inline constexpr const char *UptimeHours = "uptimeinhours";
inline constexpr const char *Interval = "interval";
}  // namespace field

// "/engine/index2.php?KEY=": how the program asks for one of the index answers.
inline std::string IndexRequest(std::string_view key) {
    return std::string(IndexPath) + "?" + std::string(key) + "=";
}
// The update check's request, its language still to be appended.
inline std::string UpdateRequest() {
    return IndexRequest(VersionKey) + "&" + std::string(LangKey) + "=";
}

}  // namespace serviceapi
