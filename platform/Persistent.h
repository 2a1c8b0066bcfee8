#pragma once

#include <functional>
#include <stdexcept>

// Raised when one object cannot take over the state of another.
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TPersistent;

// Listener for change notices; Sender is the object that changed.
using TNotifyEvent = std::function<void(TPersistent* Sender)>;

// Root of the objects that copy themselves into one another with Assign. Copying
// goes through Assign only, so that a derived class decides what a copy means.
class TPersistent {
public:
    TPersistent() = default;
    TPersistent(const TPersistent&) = delete;
    TPersistent& operator=(const TPersistent&) = delete;
    virtual ~TPersistent() = default;

    // Copies Source into this object. The base asks Source to copy itself here
    // (AssignTo); fails with EConvertError when neither side knows how.
    virtual void Assign(TPersistent* Source);
    virtual const char* ClassName() const { return "TPersistent"; }

protected:
    // Copies this object into Dest. The base knows no target and fails with
    // "Cannot assign a <this class> to a <Dest's class>".
    virtual void AssignTo(TPersistent* Dest);
    // Fails with EConvertError naming Source's class (or "nil") and this class.
    [[noreturn]] void AssignError(const TPersistent* Source) const;
};
