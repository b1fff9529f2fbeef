# The property-list byte form: Deserialize of any bytes, then Serialize of what it kept.
qarsen_fuzz(kilnorProps)
