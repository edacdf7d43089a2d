// The folder that the control command save writes scene files into (--scene-folder DIR).
//
// A command names a scene by a plain name, never a path, so that a client of the control port
// can write nowhere but this one folder: letters, digits, '-', '_' and '.', not starting with a
// dot, holding no "..", at most kMaxName characters; ".json" is added unless the name ends in it.
// A scene is written to a temporary file in the folder, flushed to the disk and then renamed over
// the name, so that a reader sees the old file or the whole new one and a full disk leaves no
// part of a file behind. A symbolic link (or anything but a file) at the name is refused, not
// followed or replaced. Files are made readable by their owner alone, since a scene's stream
// addresses may hold a stream key or a passphrase.
//
// The folder is opened once, by Open: renaming it, or putting a link in its place, later changes
// nothing. Threads: Save may be called from any thread, also from two at once.
#pragma once

#include <cstddef>
#include <string>

namespace orvalen_mix {

// Checks a scene name and gives the file name it stands for ("show" -> "show.json"); false with
// one sentence in *pError otherwise.
bool SceneFileName(const std::string& name, std::string* pFile, std::string* pError);

class CSceneFolder {
public:
    static constexpr std::size_t kMaxName = 100;

    CSceneFolder() = default;
    ~CSceneFolder();
    CSceneFolder(const CSceneFolder&) = delete;
    CSceneFolder& operator=(const CSceneFolder&) = delete;

    // Opens the folder; false with one sentence naming --scene-folder when it is no folder.
    bool Open(const std::string& path, std::string* pError);
    bool IsOpen() const { return m_fd >= 0; }

    // Writes text as the scene `name` (see SceneFileName) and gives the file's name in *pFile.
    // False with one sentence in *pError, the folder as it was before.
    bool Save(const std::string& name, const std::string& text, std::string* pFile,
              std::string* pError) const;

private:
    int m_fd = -1;
    std::string m_path;  // as given, for messages
};

}  // namespace orvalen_mix
