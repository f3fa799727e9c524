#include "encryption/Base64Plain.h"

#include "encryption/Base64.h"

wxString Base64EncodePlain(uint32 length, const byte* data)
{
	// The armoured form with its line feeds taken out.
	wxString text = Base64EncodeArmoured(length, data);
	text.Replace(wxT("\n"), wxEmptyString);
	return text;
}
