// A disk that fills up on demand: an SQLite file system over the default one
// whose writes fail with "disk full" while it is switched on.
#pragma once

namespace testsupport {

class FullDisk {
public:
    // Installs the file system as SQLite's default for databases opened from now on.
    FullDisk();
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    void SetFull(bool full);
};

}  // namespace testsupport
