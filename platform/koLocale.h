#pragma once
// Scoped C numeric locale for the calling thread only (uselocale), so that a worker thread
// parsing numbers never disturbs the user-interface thread's locale, and the reverse.
class koCNumericLocale
{
public:
    koCNumericLocale();
    ~koCNumericLocale();
    koCNumericLocale(const koCNumericLocale&) = delete;
    koCNumericLocale& operator=(const koCNumericLocale&) = delete;

private:
    void* m_previous; // locale_t of the thread before the guard
    void* m_c;        // the "C" numeric locale installed by the guard
};
