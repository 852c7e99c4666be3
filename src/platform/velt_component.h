/*
 * The component ABI: how the server talks to an automation component on
 * platforms without COM. It follows IDispatch closely (create an instance for
 * a class identifier, reference counting, look a name up, invoke with text
 * arguments, a typed answer, exception information) so that the same bridge
 * code serves a COM server on Windows and a shared library here.
 *
 * Plain C on purpose: a component may be written in any language. Every text
 * crosses the ABI as NUL-terminated UTF-8. Memory a component hands out
 * (answer texts, exception texts) is freed only by that component's
 * variant_clear and excepinfo_clear.
 *
 * A component library exports one symbol, VELT_COMPONENT_ENTRY, returning a
 * table that lives as long as the library stays loaded.
 *
 * The boundary. The server guarantees who is calling: each session has its
 * own instance, bound by setActivexParams to the company folder and user the
 * session logged in with, and a record's acting user (numuser) is always
 * that user. The component decides what that user may do: it verifies
 * passwords (login, Login), refuses a folder that is not one of its
 * companies, checks the instance user's permission for every class and
 * method pair, and enforces its business rules (amounts, stock, periods,
 * authors) on every parameter, which is untrusted client input. The
 * permissions it reports at login are shown to the client, never enforced
 * by the server. Calls on one instance may arrive from several threads.
 */
#ifndef VELT_PLATFORM_VELT_COMPONENT_H
#define VELT_PLATFORM_VELT_COMPONENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VELT_COMPONENT_ABI_VERSION 1u
#define VELT_COMPONENT_ENTRY "velt_component_entry"

/* Status codes: HRESULT values, negative on failure. */
typedef int32_t velt_hresult;

#define VELT_S_OK ((velt_hresult)0x00000000)
#define VELT_E_NOINTERFACE ((velt_hresult)0x80004002)
#define VELT_E_POINTER ((velt_hresult)0x80004003)
#define VELT_E_FAIL ((velt_hresult)0x80004005)
#define VELT_E_OUTOFMEMORY ((velt_hresult)0x8007000E)
#define VELT_E_INVALIDARG ((velt_hresult)0x80070057)
#define VELT_DISP_E_UNKNOWNNAME ((velt_hresult)0x80020006)
#define VELT_DISP_E_EXCEPTION ((velt_hresult)0x80020009)
#define VELT_DISP_E_MEMBERNOTFOUND ((velt_hresult)0x80020003)
#define VELT_DISP_E_BADPARAMCOUNT ((velt_hresult)0x8002000E)
#define VELT_CO_E_CLASSSTRING ((velt_hresult)0x800401F3)
#define VELT_REGDB_E_CLASSNOTREG ((velt_hresult)0x80040154)

#define VELT_FAILED(hr) ((hr) < 0)

/* Answer kinds; the numbers are the VARIANT type numbers. */
enum velt_variant_kind {
  VELT_VT_EMPTY = 0,
  VELT_VT_NULL = 1,
  VELT_VT_I2 = 2,
  VELT_VT_I4 = 3,
  VELT_VT_R4 = 4,
  VELT_VT_R8 = 5,
  VELT_VT_DATE = 7,
  VELT_VT_BSTR = 8,
  VELT_VT_DISPATCH = 9,
  VELT_VT_BOOL = 11,
  VELT_VT_UNKNOWN = 13,
  VELT_VT_I1 = 16,
  VELT_VT_UI1 = 17,
  VELT_VT_UI2 = 18,
  VELT_VT_UI4 = 19,
  VELT_VT_I8 = 20,
  VELT_VT_UI8 = 21,
  VELT_VT_INT = 22,
  VELT_VT_UINT = 23,
  VELT_VT_INT_PTR = 37,
  VELT_VT_UINT_PTR = 38
};

/* A point in time with the offset from UTC it was given in. */
typedef struct velt_date {
  int64_t unix_seconds;
  int32_t nanoseconds;
  int32_t utc_offset_minutes;
} velt_date;

typedef struct velt_variant {
  int32_t kind; /* enum velt_variant_kind */
  union {
    int64_t i;      /* VT_I1..VT_I8, VT_INT */
    uint64_t u;     /* VT_UI1..VT_UI8, VT_UINT, VT_INT_PTR, VT_UINT_PTR */
    float r4;       /* VT_R4 */
    double r8;      /* VT_R8 */
    int32_t b;      /* VT_BOOL: non-zero is true */
    velt_date date; /* VT_DATE */
    char* text;     /* VT_BSTR, owned by the component */
    void* iface;    /* VT_DISPATCH, VT_UNKNOWN: opaque, never used by the server */
  } value;
} velt_variant;

/* Exception information of a failed invoke; both texts may be NULL. */
typedef struct velt_excepinfo {
  char* source;
  char* description;
} velt_excepinfo;

typedef struct velt_instance velt_instance; /* opaque to the caller */

typedef struct velt_component {
  uint32_t abi_version; /* VELT_COMPONENT_ABI_VERSION */

  /* Creates an instance of the class; the caller owns one reference. */
  velt_hresult (*create_instance)(const char* clsid, velt_instance** out);
  uint32_t (*add_ref)(velt_instance* instance);
  /* Frees the instance at its last release. */
  uint32_t (*release)(velt_instance* instance);

  velt_hresult (*get_id_of_name)(velt_instance* instance, const char* name, int32_t* dispid);
  /* Invokes a method with positional text arguments. On DISP_E_EXCEPTION the
   * component fills *excep; otherwise it leaves it zeroed. On success *result
   * holds the answer (VT_EMPTY when there is none). */
  velt_hresult (*invoke)(velt_instance* instance, int32_t dispid, const char* const* args,
                         uint32_t argc, velt_variant* result, velt_excepinfo* excep);

  void (*variant_clear)(velt_variant* v);
  void (*excepinfo_clear)(velt_excepinfo* e);
} velt_component;

typedef const velt_component* (*velt_component_entry_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
